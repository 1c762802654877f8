/*
 * Builds, checks and changes assistant conversation records without storing anything: a function
 * takes the record as a JSON value and answers a new one, leaving its input as it was. New events
 * reach the log through addEvents, which indexes it by id with logById, checks and stamps what is
 * new, and writes the list back in the order that ordered gives. read replays that same order to
 * work out the stop and the condensation in force, so both depend on it. The end of the file keeps
 * the fixed skill tags in shape in a similar way, answering only the tag records that need
 * writing.
 */
#include "oru/conversations.hpp"

#include <algorithm>
#include <map>
#include <vector>

#include "workspace_common.hpp"

namespace fg::store::oru {
namespace {

using workspace::idOf;
using workspace::textField;

// Counted in bytes, and used for conversation ids and event ids alike.
constexpr size_t kMaxId = 200;
constexpr std::string_view kRoles[] = {"user", "assistant"};
constexpr std::string_view kPartTypes[] = {"text", "reasoning", "toolCall", "toolResult", "attachment"};
// A name added here without its own branch in checkEvent falls into the branch for condense and
// must then carry `through`; read would pass over it.
constexpr std::string_view kControls[] = {"stop", "condense"};

template <class List>
bool oneOf(const List& list, std::string_view v) {
  return std::find(std::begin(list), std::end(list), v) != std::end(list);
}

// Guards the functions that take an existing conversation. A record without a log is accepted and
// counts as empty, but a log that is not a list must stop here, because logById walks it as an
// array without looking again.
Status storedConversation(const Value& record) {
  FG_WASM_CHECK(workspace::stored(record, "V2OruConversation"));
  if (textField(record, "format") != kFormat) return code("v2_oru_conversation_invalid", "not a conversation");
  const Value* log = json::get(record, kEventsField);
  if (log && !log->is_array()) return code("v2_oru_conversation_invalid", "the event log must be a list");
  return wasm::okStatus();
}

// Trims spaces, tabs and line ends from both ends; a title of blanks alone becomes the empty text,
// which is allowed. "  Plan \n" has its first other character at 2 and its last at 5, so 4 bytes
// are kept: "Plan".
Result<std::string> cleanTitle(const Value& v) {
  if (!v.is_string()) return code("v2_oru_conversation_title_invalid", "a text");
  std::string_view raw = v.as_string();
  size_t b = raw.find_first_not_of(" \t\r\n");
  size_t e = raw.find_last_not_of(" \t\r\n");
  std::string t = b == std::string_view::npos ? std::string() : std::string(raw.substr(b, e - b + 1));
  // Measured after the trim, so outer blanks don't count, and in bytes: 101 letters of two bytes
  // each make 202 and are refused.
  if (t.size() > kMaxTitle) return code("v2_oru_conversation_title_invalid", "at most 200 bytes");
  return t;
}

// Checks the shape of one event before it may enter the log. Fields it does not name pass through
// untouched, and an empty list of parts is accepted.
Status checkEvent(const Value& e) {
  if (!e.is_object()) return code("v2_oru_event_invalid", "an event must be a record");
  std::string_view id = textField(e, "id");
  if (id.empty() || id.size() > kMaxId) return code("v2_oru_event_invalid", "an id of 1 to 200 bytes");
  if (!json::getString(e, "at")) return code("v2_oru_event_invalid", "a time `at`");
  std::string_view kind = textField(e, "kind");
  if (kind == "message") {
    if (!oneOf(kRoles, textField(e, "role"))) return code("v2_oru_event_invalid", "role user or assistant");
    const Value* parts = json::get(e, "parts");
    if (!parts || !parts->is_array()) return code("v2_oru_event_invalid", "a list of parts");
    for (const Value& p : parts->as_array())
      if (!p.is_object() || !oneOf(kPartTypes, textField(p, "type")))
        return code("v2_oru_event_invalid", "a part of a known type");
    return wasm::okStatus();
  }
  if (kind == "control") {
    std::string_view c = textField(e, "control");
    if (!oneOf(kControls, c)) return code("v2_oru_event_invalid", "control stop or condense");
    if (c == "stop") {
      std::string_view reason = textField(e, "reason");
      // A stop must carry the figure that belongs to its reason, since read hands that figure on
      // with the stop record.
      if (reason == "turnLimit") {
        auto n = json::safeInteger(json::get(e, "turns") ? *json::get(e, "turns") : Value());
        if (!n || *n < 1) return code("v2_oru_event_invalid", "a turn count");
      } else if (reason == "budget") {
        const Value* b = json::get(e, "budgetUsd");
        // Written as a negated >= so that NaN, which fails every comparison, is refused along with
        // negative amounts. A budget of 0 passes.
        if (!b || !b->is_number() || !(b->as_double() >= 0)) return code("v2_oru_event_invalid", "a budget");
      } else {
        return code("v2_oru_event_invalid", "reason turnLimit or budget");
      }
    } else if (textField(e, "through").empty()) {
      // Only presence is checked here. Whether `through` names a message of this log is settled in
      // read, which skips a condensation it cannot place.
      return code("v2_oru_event_invalid", "the last condensed event `through`");
    }
    return wasm::okStatus();
  }
  return code("v2_oru_event_invalid", "kind message or control");
}

// The log by id: where a merge left two versions of one id, the same one
// is kept on every device.
std::map<std::string, Value> logById(const Value& record) {
  // Entries without an id are left out, as nothing could refer to them or merge them.
  std::map<std::string, Value> out;
  const Value* log = json::get(record, kEventsField);
  if (!log) return out;
  for (const Value& e : log->as_array()) {
    std::string id(idOf(e));
    if (id.empty()) continue;
    auto it = out.find(id);
    if (it == out.end()) {
      out.emplace(id, e);
    } else if (!(it->second == e)) {
      // The greater canonical text wins, which does not depend on the order of the list: two
      // versions that differ only in a turn count of 3 and 5 leave the one with 5, whichever came
      // first. If either has no canonical form, the earlier entry stays.
      auto a = json::canonical(it->second), b = json::canonical(e);
      if (a.ok() && b.ok() && b.value() > a.value()) it->second = e;
    }
  }
  return out;
}

// Log order: by time, then id, so every device reads one order.
std::vector<const Value*> ordered(const std::map<std::string, Value>& log) {
  // The pointers lead into the caller's map, so the map must outlive the result and keep these
  // entries.
  std::vector<const Value*> out;
  out.reserve(log.size());
  for (const auto& [id, e] : log) out.push_back(&e);
  std::stable_sort(out.begin(), out.end(), [](const Value* a, const Value* b) {
    // Times are compared as text, so they follow the clock only while they share one format and
    // zone. With equal times, id "a" comes before id "b".
    return std::make_pair(textField(*a, "at"), idOf(*a)) < std::make_pair(textField(*b, "at"), idOf(*b));
  });
  return out;
}

// Copies the events out in log order, so the stored list does not show the order in which they
// were added.
Value logValue(const std::map<std::string, Value>& log) {
  Value out = Value::array();
  for (const Value* e : ordered(log)) out.push(*e);
  return out;
}

// What addEvents did: the record after it, and the ids that were really new. Repeats are not among
// the ids, so an empty list means the log did not change.
struct Applied {
  Value record;
  std::vector<std::string> ids;
};

// Drops the key at the top level only; a key of the same name deeper inside stays.
Value without(const Value& v, std::string_view key) {
  Value out = Value::object();
  for (const auto& [k, m] : v.as_object())
    if (k != key) out.set(k, m);
  return out;
}

// New events are stamped with the device that wrote them; an event that is
// there already must be the same, whichever device hands it in again.
Result<Applied> addEvents(const Value& record, const std::vector<Value>& events, std::string_view deviceId) {
  // Works on a copy of the log, so one bad event refuses the whole batch and nothing of it is
  // kept.
  auto log = logById(record);
  std::vector<std::string> ids;
  for (const Value& given : events) {
    FG_WASM_CHECK(checkEvent(given));
    std::string id(idOf(given));
    auto it = log.find(id);
    if (it != log.end()) {
      // A given event that names a device must match in full; one without is compared with the
      // device left out on both sides. If the log holds an event stamped "a", the same event
      // unstamped is a repeat, but stamped "b" it is a conflict.
      bool same = json::get(given, "device") ? it->second == given : without(it->second, "device") == without(given, "device");
      if (!same) return code("v2_oru_event_conflict", id);
      continue;
    }
    // Tested after the lookup, so a full log still accepts repeats of events it already has.
    if (log.size() >= kMaxEvents) return code("v2_oru_conversation_full", "at most 20000 events");
    Value e = given;
    // A device the event already names is kept; the stamp only fills a gap.
    if (!json::get(e, "device") && !deviceId.empty()) e.set("device", Value(deviceId));
    // Entered at once, so a second event with this id in the same batch is compared with the first
    // instead of being added twice.
    log.emplace(id, std::move(e));
    ids.push_back(id);
  }
  Value out = record;
  // With nothing new the stored list stays exactly as it was. Otherwise it is rewritten whole,
  // sorted, with one version per id.
  if (!ids.empty()) out.set(kEventsField, logValue(log));
  return Applied{std::move(out), std::move(ids)};
}

// Judges the outcome by new events alone; apply corrects it when only a field changed.
Value appliedAnswer(Applied&& a) {
  Value out = Value::object();
  out.set("outcome", Value(a.ids.empty() ? "unchanged" : "applied"));
  out.set("applied", textList(a.ids));
  out.set("record", std::move(a.record));
  return out;
}

// A refusal given as an ordinary answer, with a code the caller can pass on, and not as an error.
Value rejected(std::string_view why) {
  Value out = Value::object();
  out.set("outcome", Value("rejected"));
  out.set("code", Value(why));
  return out;
}

struct SkillTag {
  std::string_view id;
  std::string_view name;
  std::string_view color;
};
// The order here is the order of skillTagIds. The ids are what ensureSkillTags looks up, so
// changing one leaves the old record behind and makes a new one.
constexpr SkillTag kSkillTags[] = {
    {"tag-system-oru-skill", "Skill", "#7950f2"},
    {"tag-system-oru-skill-proposed", "Proposed skill", "#fab005"},
    {"tag-system-oru-skill-accepted", "Accepted skill", "#40c057"},
    {"tag-system-oru-skill-stale", "Stale skill", "#868e96"},
    {"tag-system-oru-skill-tools", "Tools", "#228be6"},
    {"tag-system-oru-skill-cognitive-substrate", "Cognitive substrate", "#be4bdb"},
    {"tag-system-oru-skill-inheritance", "Inheritance", "#15aabf"},
};

}  // namespace

Result<Value> create(std::string_view id, const Value& input, const Value& context) {
  if (id.empty() || id.size() > kMaxId) return code("v2_oru_conversation_id_invalid");
  Reader r(input, "V2OruConversationCreate", {"title", "provider", "model", "folderId"});
  std::string provider = r.text("provider", "");
  std::string model = r.text("model", "");
  auto folder = r.nullableText("folderId");
  FG_WASM_CHECK(r.status());
  Reader c(context, "V2OruConversationContext", {"now"});
  std::string now = c.text("now");
  FG_WASM_CHECK(c.status());
  std::string title;
  // A missing title becomes the empty text; one that is present must pass cleanTitle, so null or a
  // number is refused.
  if (const Value* t = json::get(input, "title")) {
    auto clean = cleanTitle(*t);
    if (!clean.ok()) return Err{clean.error()};
    title = clean.value();
  }
  Value rec = workspace::baseRecord(id, kOwner, now);
  rec.set("format", Value(kFormat));
  rec.set("title", Value(title));
  rec.set("folderId", textOrNull(folder));
  rec.set("provider", Value(provider));
  rec.set("model", Value(model));
  // Null stands for not trashed, the same value setTrashed writes when it restores.
  rec.set("trashedAt", Value());
  rec.set(kEventsField, Value::array());
  return rec;
}

Result<Value> read(const Value& record, std::string_view profileId) {
  FG_WASM_CHECK(storedConversation(record));
  std::string_view owner = textField(record, "profileId");
  // Conversations belong to the shared owner and open for whatever profile asks; a record with
  // another owner opens only for that profile.
  if (owner != kOwner && owner != profileId) return code("v2_oru_conversation_profile_mismatch");
  auto log = logById(record);
  Value messages = Value::array();
  Value stop;
  Value condensed;
  std::string lastUser, lastEvent;
  size_t index = 0;
  std::map<std::string, size_t> position;
  for (const Value* e : ordered(log)) {
    lastEvent = std::string(idOf(*e));
    if (textField(*e, "kind") == "message") {
      // Messages are numbered from 0 in log order and controls take no number, so a position plus
      // one is the count of messages up to there.
      position[lastEvent] = index++;
      messages.push(*e);
      // A new request makes the last stop history.
      if (textField(*e, "role") == "user") stop = Value();
      continue;
    }
    std::string_view c = textField(*e, "control");
    if (c == "stop") {
      // A later stop replaces an earlier one, so the last stop after the latest user message is
      // the one answered.
      stop = Value::object();
      stop.set("reason", Value(textField(*e, "reason")));
      if (const Value* t = json::get(*e, "turns")) stop.set("turns", *t);
      if (const Value* b = json::get(*e, "budgetUsd")) stop.set("budgetUsd", *b);
    } else if (c == "condense") {
      auto at = position.find(std::string(textField(*e, "through")));
      // Only messages already passed in log order can be found, so a `through` that names a
      // control, an unknown id or a later message leaves the earlier condensation in force.
      if (at == position.end()) continue;
      condensed = Value::object();
      condensed.set("through", Value(at->first));
      // With messages m1, m2 and m3 and `through` m2, the position is 1 and the count 2: m1 and m2
      // are covered, m3 is not.
      condensed.set("count", Value(int64_t(at->second + 1)));
      if (const Value* s = json::getString(*e, "summary")) condensed.set("summary", *s);
    }
  }
  Value out = Value::object();
  for (std::string_view k : {"id", "title", "provider", "model", "folderId", "createdAt", "updatedAt", "trashedAt"}) {
    const Value* v = json::get(record, k);
    out.set(k, v ? *v : Value());
  }
  out.set("messages", std::move(messages));
  out.set("stop", std::move(stop));
  out.set("condensed", std::move(condensed));
  // The last event of any kind, controls included. It is the value applyRemoteUserEvent compares
  // its base with.
  out.set("lastEventId", lastEvent.empty() ? Value() : Value(lastEvent));
  return out;
}

Result<Value> apply(const Value& record, const Value& events, const Value& patch, std::string_view deviceId,
                    std::string_view now) {
  FG_WASM_CHECK(storedConversation(record));
  // Null events and a null patch both mean nothing to do, so a caller can change fields alone or
  // add events alone.
  if (!events.is_array() && !events.is_null()) return code("v2_oru_event_invalid", "a list of events");
  const Value patchRecord = patch.is_null() ? Value::object() : patch;
  Reader p(patchRecord, "V2OruConversationPatch", {"title", "provider", "model"});
  FG_WASM_CHECK(p.status());
  std::vector<Value> list;
  if (events.is_array())
    for (const Value& e : events.as_array()) list.push_back(e);
  auto added = addEvents(record, list, deviceId);
  if (!added.ok()) return Err{added.error()};
  Applied a = std::move(added.value());
  bool changed = !a.ids.empty();
  if (const Value* t = p.raw("title")) {
    auto clean = cleanTitle(*t);
    if (!clean.ok()) return Err{clean.error()};
    // Compared after cleaning, so a title that differs only in outer blanks neither counts as a
    // change nor moves updatedAt.
    if (textField(record, "title") != clean.value()) {
      a.record.set("title", Value(clean.value()));
      changed = true;
    }
  }
  for (std::string_view k : {"provider", "model"}) {
    const Value* v = p.raw(k);
    if (!v) continue;
    if (!v->is_string()) return code("v2_oru_conversation_invalid", std::string(k) + " must be a text");
    if (textField(record, k) != v->as_string()) {
      a.record.set(k, *v);
      changed = true;
    }
  }
  if (changed) a.record.set("updatedAt", Value(now));
  Value out = appliedAnswer(std::move(a));
  // appliedAnswer saw only the event ids; a patch that changed just the title would otherwise
  // answer "unchanged".
  if (changed) out.set("outcome", Value("applied"));
  return out;
}

Result<Value> appendControl(const Value& record, const Value& control, std::string_view id, std::string_view deviceId,
                            std::string_view now) {
  FG_WASM_CHECK(storedConversation(record));
  if (!control.is_object()) return code("v2_oru_event_invalid", "a control must be a record");
  Value e = control;
  // Set after the copy, so an id, kind or time inside the given control cannot override the
  // arguments.
  e.set("id", Value(id));
  e.set("kind", Value("control"));
  e.set("at", Value(now));
  if (!deviceId.empty()) e.set("device", Value(deviceId));
  auto added = addEvents(record, {e}, deviceId);
  if (!added.ok()) return Err{added.error()};
  Applied a = std::move(added.value());
  // Handing in an identical control again adds nothing and leaves updatedAt alone.
  if (!a.ids.empty()) a.record.set("updatedAt", Value(now));
  Value out = Value::object();
  out.set("record", std::move(a.record));
  out.set("event", std::move(e));
  return out;
}

Result<Value> applyRemoteUserEvent(const Value& record, std::string_view conversationId, std::string_view senderDeviceId,
                                   const std::optional<std::string>& baseEventId, std::string_view userEventId,
                                   const Value& userEvent, std::string_view now) {
  // Comes before storedConversation so that a missing, deleted or different record answers as a
  // rejection the sender can be told, not as an error.
  if (!record.is_object() || idOf(record) != conversationId || textField(record, "format") != kFormat ||
      workspace::isDeleted(record))
    return rejected("conversation_not_found");
  FG_WASM_CHECK(storedConversation(record));
  if (json::getString(record, "trashedAt")) return rejected("conversation_not_found");
  auto log = logById(record);
  // Must come before the base check: once the message is in, the log ends with it or something
  // later, so a repeated delivery would look stale. The id alone decides; the content is not
  // compared.
  if (log.count(std::string(userEventId))) {
    Value out = Value::object();
    out.set("outcome", Value("unchanged"));
    out.set("messageId", Value(userEventId));
    out.set("record", record);
    return out;
  }
  if (!userEvent.is_object() || idOf(userEvent) != userEventId || textField(userEvent, "kind") != "message" ||
      textField(userEvent, "role") != "user")
    return rejected("invalid_request");
  // The sender wrote after the last event it saw: anything since would
  // reorder the conversation under it.
  auto order = ordered(log);
  std::string last = order.empty() ? std::string() : std::string(idOf(*order.back()));
  // If the log ends with e7 and the sender names e5, the message is refused. No base counts as the
  // empty text and fits only an empty log.
  if (baseEventId.value_or("") != last) return rejected("stale_conversation");
  Value e = userEvent;
  // Overwrites any device the event claims with the sender the caller passed in.
  e.set("device", Value(senderDeviceId));
  // A missing time, or one earlier than the last event's, is replaced by now: after an event at
  // 10:05, a message stamped 10:03 would sort before it.
  if (!json::getString(e, "at") || textField(e, "at") < (order.empty() ? "" : textField(*order.back(), "at")))
    e.set("at", Value(now));
  auto added = addEvents(record, {e}, senderDeviceId);
  // Each failure of addEvents, a full log among them, becomes this one rejection code.
  if (!added.ok()) return rejected("invalid_request");
  Applied a = std::move(added.value());
  a.record.set("updatedAt", Value(now));
  Value out = Value::object();
  out.set("outcome", Value("applied"));
  out.set("messageId", Value(userEventId));
  out.set("record", std::move(a.record));
  return out;
}

Result<Value> setTrashed(const Value& record, bool trashed, std::string_view now) {
  FG_WASM_CHECK(storedConversation(record));
  Value out = record;
  out.set("trashedAt", trashed ? Value(now) : Value());
  out.set("updatedAt", Value(now));
  return out;
}

Value skillTagIds() {
  Value out = Value::array();
  for (const auto& t : kSkillTags) out.push(Value(t.id));
  return out;
}

// Answers only the tags to write: missing ones are made new, and deleted, renamed, recoloured or
// otherwise owned ones are put right. A second run over the corrected tags answers an empty list.
Result<Value> ensureSkillTags(const Value& existing, std::string_view now) {
  FG_WASM_CHECK(workspace::storedList(existing, "V2Tag"));
  auto have = workspace::byId(existing);
  Value out = Value::array();
  for (const auto& t : kSkillTags) {
    auto it = have.find(t.id);
    if (it != have.end() && !workspace::isDeleted(*it->second) && textField(*it->second, "profileId") == kOwner &&
        textField(*it->second, "name") == t.name && textField(*it->second, "color") == t.color)
      continue;
    // Starts from the stored record where there is one, so its other fields survive the repair.
    Value tag = it != have.end() ? *it->second : workspace::baseRecord(t.id, kOwner, now);
    tag.set("profileId", Value(kOwner));
    tag.set("name", Value(t.name));
    tag.set("color", Value(t.color));
    tag.set("deleted", Value(false));
    tag.set("updatedAt", Value(now));
    // Cleared only where the field exists, so a repair does not add it to records that never had
    // it.
    if (tag.find("deletedAt")) tag.set("deletedAt", Value());
    out.push(std::move(tag));
  }
  return out;
}

}  // namespace fg::store::oru
