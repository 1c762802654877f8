// The people family as the glue calls it: people and participations as
// JSON text in and out, identifiers and times as texts.
#include "export_helpers.hpp"
#include "people.hpp"

using namespace fg::store;
using namespace fg::store::exports;
namespace pp = fg::store::people;

// The caller supplies both the identifier suffix and the time, so equal inputs give an equal
// record.
FG_EXPORT("v2PeopleCreateEmailPerson") Ref v2PeopleCreateEmailPerson(IN(email), IN(idSuffix), IN(now)) {
  return jsonOut(pp::createEmailPerson(ARG(email).text(), ARG(idSuffix).text(), ARG(now).text()));
}

FG_EXPORT("v2PeopleCreateNamedPerson") Ref v2PeopleCreateNamedPerson(IN(name), IN(idSuffix), IN(now)) {
  return jsonOut(pp::createNamedPerson(ARG(name).text(), ARG(idSuffix).text(), ARG(now).text()));
}

// Unlike the two functions above, this accepts a patch that names neither an email nor a name.
FG_EXPORT("v2PeopleCreatePerson") Ref v2PeopleCreatePerson(IN(patch), IN(idSuffix), IN(now)) {
  JSON_ARG(p, patch, "V2PersonPatch");
  return jsonOut(pp::createPerson(p, ARG(idSuffix).text(), ARG(now).text()));
}

// Answers the whole updated record, not just the changed fields.
FG_EXPORT("v2PeopleUpdatePerson") Ref v2PeopleUpdatePerson(IN(existing), IN(patch), IN(now)) {
  JSON_ARG(old, existing, "V2Person");
  JSON_ARG(p, patch, "V2PersonPatch");
  return jsonOut(pp::updatePerson(old, p, ARG(now).text()));
}

// Finding nobody is not an error: the answer is then a null value.
FG_EXPORT("v2PeopleFindEmailPerson") Ref v2PeopleFindEmailPerson(IN(records), IN(email)) {
  JSON_ARG(list, records, "V2Person list");
  return jsonOut(pp::findEmailPerson(list, ARG(email).text()));
}

// The answer may be a listed person unchanged, a listed person newly linked to the contact, or a
// new person, so the caller has to store it to keep the link.
FG_EXPORT("v2PeoplePersonForContact") Ref v2PeoplePersonForContact(IN(records), IN(contact), IN(now)) {
  JSON_ARG(list, records, "V2Person list");
  JSON_ARG(c, contact, "V2MessagingContact");
  return jsonOut(pp::personForContact(list, c, ARG(now).text()));
}

FG_EXPORT("v2PeopleCreateParticipation") Ref v2PeopleCreateParticipation(IN(eventId), IN(personId), IN(now)) {
  return jsonOut(pp::createParticipation(ARG(eventId).text(), ARG(personId).text(), ARG(now).text()));
}

// Answers a plan only; the participations to add still have to be made through
// v2PeopleCreateParticipation.
FG_EXPORT("v2PeoplePlanSelection")
Ref v2PeoplePlanSelection(IN(eventId), IN(currentPersonIds), IN(initialPersonIds), IN(existing)) {
  JSON_ARG(cur, currentPersonIds, "currentPersonIds");
  JSON_ARG(init, initialPersonIds, "initialPersonIds");
  JSON_ARG(list, existing, "V2Participation list");
  return jsonOut(pp::planSelection(ARG(eventId).text(), cur, init, list));
}

FG_EXPORT("v2PeopleRecordDelivery") Ref v2PeopleRecordDelivery(IN(existing), IN(via), IN(inviteToken), IN(now)) {
  JSON_ARG(old, existing, "V2Participation");
  // The token is optional: without one, recordDelivery leaves the stored token alone.
  return jsonOut(pp::recordDelivery(old, ARG(via).text(), optText(ARG(inviteToken)), ARG(now).text()));
}

// A response older than the recorded one succeeds and answers the record unchanged.
FG_EXPORT("v2PeopleRecordResponse") Ref v2PeopleRecordResponse(IN(existing), IN(input), IN(now)) {
  JSON_ARG(old, existing, "V2Participation");
  JSON_ARG(in, input, "V2ParticipationResponse");
  return jsonOut(pp::recordResponse(old, in, ARG(now).text()));
}
