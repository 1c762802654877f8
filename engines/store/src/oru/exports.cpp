// The assistant conversations and Ferns families as the glue calls them:
// records as JSON text in and out, identifiers and times as texts.
#include "export_helpers.hpp"
#include "oru/conversations.hpp"
#include "oru/ferns.hpp"

using namespace fg::store;
using namespace fg::store::exports;
namespace so = fg::store::oru;

FG_EXPORT("v2OruConversationCreate") Ref v2OruConversationCreate(IN(id), IN(input), IN(context)) {
  JSON_ARG(i, input, "V2OruConversationCreate");
  JSON_ARG(c, context, "V2OruConversationContext");
  return jsonOut(so::create(ARG(id).text(), i, c));
}

// A profileId that does not fit the owner comes back as an error, not as an empty conversation.
FG_EXPORT("v2OruConversationRead") Ref v2OruConversationRead(IN(record), IN(profileId)) {
  JSON_ARG(r, record, "V2OruConversation");
  return jsonOut(so::read(r, ARG(profileId).text()));
}

// Events and patch may each be JSON null, which apply takes as none. The answer holds the whole
// new record, which the caller must keep, as nothing is stored here.
FG_EXPORT("v2OruConversationApply") Ref v2OruConversationApply(IN(record), IN(events), IN(patch), IN(deviceId),
                                                               IN(now)) {
  JSON_ARG(r, record, "V2OruConversation");
  JSON_ARG(e, events, "V2OruConversationEvent list");
  JSON_ARG(p, patch, "V2OruConversationPatch");
  return jsonOut(so::apply(r, e, p, ARG(deviceId).text(), ARG(now).text()));
}

// Id and time are arguments of their own because they replace whatever the control's JSON says
// under those names.
FG_EXPORT("v2OruConversationAppendControl") Ref v2OruConversationAppendControl(IN(record), IN(control), IN(id),
                                                                               IN(deviceId), IN(now)) {
  JSON_ARG(r, record, "V2OruConversation");
  JSON_ARG(c, control, "V2OruConversationControl");
  return jsonOut(so::appendControl(r, c, ARG(id).text(), ARG(deviceId).text(), ARG(now).text()));
}

// A refused message is a normal JSON answer with outcome "rejected" and a code, so callers must
// look at the outcome as well as at errors.
FG_EXPORT("v2OruConversationApplyRemoteUserEvent")
Ref v2OruConversationApplyRemoteUserEvent(IN(record), IN(conversationId), IN(senderDeviceId), IN(baseEventId),
                                          IN(userEventId), IN(userEvent), IN(now)) {
  JSON_ARG(r, record, "V2OruConversation");
  JSON_ARG(e, userEvent, "V2OruConversationEvent");
  // The base event stays optional up to the check: none given fits only a conversation without
  // events.
  return jsonOut(so::applyRemoteUserEvent(r, ARG(conversationId).text(), ARG(senderDeviceId).text(),
                                          optText(ARG(baseEventId)), ARG(userEventId).text(), e, ARG(now).text()));
}

// Any number but 0 trashes; 0 restores.
FG_EXPORT("v2OruConversationSetTrashed") Ref v2OruConversationSetTrashed(IN(record), int32_t trashed, IN(now)) {
  JSON_ARG(r, record, "V2OruConversation");
  return jsonOut(so::setTrashed(r, trashed != 0, ARG(now).text()));
}

FG_EXPORT("v2OruSkillTagIds") Ref v2OruSkillTagIds() { return jsonOut(so::skillTagIds()); }

// The answer lists only the tags that need writing, so an empty list means there is nothing to
// store.
FG_EXPORT("v2OruEnsureSkillTags") Ref v2OruEnsureSkillTags(IN(existing), IN(now)) {
  JSON_ARG(t, existing, "V2Tag list");
  return jsonOut(so::ensureSkillTags(t, ARG(now).text()));
}

// Answers plain text where the other calls answer JSON.
FG_EXPORT("v2FernNormalizeName") Ref v2FernNormalizeName(IN(name)) {
  return textOut(so::normalizeFernName(ARG(name).text()));
}

// Answers the full new record under the id given.
FG_EXPORT("v2FernCreate") Ref v2FernCreate(IN(input), IN(id), IN(context), IN(now)) {
  JSON_ARG(i, input, "V2FernCreate");
  JSON_ARG(c, context, "V2FernContext");
  return jsonOut(so::createFern(i, ARG(id).text(), c, ARG(now).text()));
}

// Answers the whole record with the patch worked in, not just the changed fields.
FG_EXPORT("v2FernUpdate") Ref v2FernUpdate(IN(existing), IN(patch), IN(now)) {
  JSON_ARG(e, existing, "V2Fern");
  JSON_ARG(p, patch, "V2FernPatch");
  return jsonOut(so::updateFern(e, p, ARG(now).text()));
}

// JSON null in gives JSON null out, so a lookup that found nothing can be passed straight on.
FG_EXPORT("v2FernRead") Ref v2FernRead(IN(record)) {
  JSON_ARG(r, record, "V2Fern");
  return jsonOut(so::readFern(r));
}
