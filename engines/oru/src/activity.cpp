/*
 * Works on conversation records passed in as JSON and returns changed copies, so a refusal leaves
 * the caller's record as it was. Recording an activity event goes in three steps: its fields are
 * checked and copied into a fresh event, its id is looked up among the events held, and the rules
 * of its kind are tested against the log and messages. No open turn or grant state is stored; both
 * are worked out by scanning the log each time. Sessions and messages from other devices join the
 * message list instead, where ids decide what is new and what is a repeat.
 */
#include "activity.hpp"

#include <algorithm>
#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "conversations.hpp"
#include "text.hpp"
#include "tools.hpp"

namespace fg::oru::activity {
namespace {

using wasm::Err;

// Both limits are compared with the byte length of the string, not its letters: a scope of 101
// two-byte UTF-8 letters is 202 bytes and is refused.
constexpr size_t kMaxScope = 200;
constexpr size_t kMaxReason = 1000;

using text::stringAt;

// The name that opens an error message. With no default case, a compiler can warn when a Kind is
// added and left out here; the empty return covers a value outside the enum.
std::string_view opName(Kind k) {
  switch (k) {
    case Kind::TurnStarted: return "conversationAppendTurnStarted";
    case Kind::TurnCompleted: return "conversationAppendTurnCompleted";
    case Kind::TurnCancelled: return "conversationAppendTurnCancelled";
    case Kind::UsageRecorded: return "conversationAppendUsageRecorded";
    case Kind::GrantRequested: return "conversationAppendGrantRequested";
    case Kind::GrantResolved: return "conversationAppendGrantResolved";
    case Kind::ActionUndone: return "conversationAppendActionUndone";
  }
  return "";
}

// The text stored as an event's kind. openTurn, findBy and grantStates compare with these same
// spellings, so changing one here would make events already held invisible to them.
std::string_view kindName(Kind k) {
  switch (k) {
    case Kind::TurnStarted: return "turnStarted";
    case Kind::TurnCompleted: return "turnCompleted";
    case Kind::TurnCancelled: return "turnCancelled";
    case Kind::UsageRecorded: return "usageRecorded";
    case Kind::GrantRequested: return "grantRequested";
    case Kind::GrantResolved: return "grantResolved";
    case Kind::ActionUndone: return "actionUndone";
  }
  return "";
}

// Deep equality that ignores the order of an object's members, as two
// writers of one record may order them differently.
bool same(const Value& a, const Value& b) {
  // Equal sizes plus every member of a found in b is enough to match, as member names are looked
  // up and not paired by position.
  if (a.is_object() && b.is_object()) {
    if (a.as_object().size() != b.as_object().size()) return false;
    for (const auto& [k, v] : a.as_object()) {
      const Value* o = b.find(k);
      if (!o || !same(v, *o)) return false;
    }
    return true;
  }
  // Lists, unlike objects, must agree in order: [1, 2] and [2, 1] differ.
  if (a.is_array() && b.is_array()) {
    if (a.as_array().size() != b.as_array().size()) return false;
    for (size_t i = 0; i < a.as_array().size(); ++i)
      if (!same(a.as_array()[i], b.as_array()[i])) return false;
    return true;
  }
  // Numbers are compared as doubles, so a count held as the integer 3 equals one read back as 3.0.
  if (a.is_number() && b.is_number()) return a.as_double() == b.as_double();
  return a == b;
}

// Gives back a reference, either into v or to one shared empty list, so callers can loop without
// testing for a missing member. The reference into v lasts no longer than v, so v must not be a
// temporary whose result is kept.
const Value& listOf(const Value& v, std::string_view k) {
  static const Value empty = Value::array();
  const Value* l = json::get(v, k);
  return l && l->is_array() ? *l : empty;
}

// The checks every kind shares, and what each kind reads of its fields.
struct Builder {
  // A view, like the reference below it: the operation name and the fields must outlive the
  // Builder. In append both do.
  std::string_view op;
  const Value& fields;
  // Holds just the fields that passed their check. append relies on this to spot fields the kind
  // does not take.
  Value event = Value::object();
  std::string problem;

  // Keeps the first problem and returns false, so a check can return the call directly and a chain
  // joined by && stops there.
  bool fail(std::string why) {
    if (problem.empty()) problem = std::move(why);
    return false;
  }
  // A required id-like text.
  bool id(std::string_view k) {
    std::string v = stringAt(fields, k);
    // The member function named text below does not get in the way: a name before :: is looked up
    // among namespaces and types, not functions.
    if (!text::idChars(v)) return fail(std::string(k) + " must be 1 to 128 letters, digits, '_' or '-'");
    event.set(k, Value(v));
    return true;
  }
  bool text(std::string_view k, size_t limit, bool required) {
    const Value* v = json::get(fields, k);
    if (!v || v->is_null()) return required ? fail(std::string(k) + " is required") : true;
    if (!v->is_string()) return fail(std::string(k) + " must be text");
    // An empty string counts as missing when the field is required, but an optional one may be
    // empty and is stored as such.
    if (required && v->as_string().empty()) return fail(std::string(k) + " is required");
    if (v->as_string().size() > limit) return fail(std::string(k) + " is longer than " + std::to_string(limit) + " bytes");
    event.set(k, *v);
    return true;
  }
  bool oneOf(std::string_view k, std::initializer_list<std::string_view> allowed, bool required) {
    const Value* v = json::get(fields, k);
    if (!v || v->is_null()) return required ? fail(std::string(k) + " is required") : true;
    if (v->is_string() && std::find(allowed.begin(), allowed.end(), v->as_string()) != allowed.end()) {
      event.set(k, *v);
      return true;
    }
    // Reached for a wrong type as well as an unlisted word. The allowed words are joined for the
    // message, as in "decision must be one of granted, denied".
    std::string names;
    for (auto a : allowed) names += (names.empty() ? "" : ", ") + std::string(a);
    return fail(std::string(k) + " must be one of " + names);
  }
  bool count(std::string_view k, bool required) {
    const Value* v = json::get(fields, k);
    if (!v || v->is_null()) return required ? fail(std::string(k) + " is required") : true;
    // The value must convert to a whole number, so 2.5 or the text "2" is refused, and what is
    // stored is the converted integer.
    auto n = json::safeInteger(*v);
    if (!n || *n < 0) return fail(std::string(k) + " must be a whole number, 0 or more");
    event.set(k, Value(*n));
    return true;
  }
  bool amount(std::string_view k) {
    const Value* v = json::get(fields, k);
    if (!v || v->is_null()) return true;
    // The finite test comes before the sign test because NaN < 0 is false and would slip past it.
    if (!v->is_number() || !std::isfinite(v->as_double()) || v->as_double() < 0) return fail(std::string(k) + " must be a number, 0 or more");
    event.set(k, *v);
    return true;
  }
};

// The turn still open: the last started one that neither completed nor
// was cancelled.
std::string openTurn(const Value& log) {
  // An ending clears the open turn only when it names that turn. For started t1, completed t1,
  // started t2 the answer is t2; after cancelled t2 it is empty.
  std::string open;
  for (const Value& e : log.as_array()) {
    std::string kind = stringAt(e, "kind");
    if (kind == "turnStarted") open = stringAt(e, "turnId");
    else if ((kind == "turnCompleted" || kind == "turnCancelled") && stringAt(e, "turnId") == open) open.clear();
  }
  return open;
}

// The first match in log order, or null. The pointer leads into the log, so it must not be used
// after that log is changed.
const Value* findBy(const Value& log, std::string_view kind, std::string_view key, std::string_view value) {
  for (const Value& e : log.as_array())
    if (stringAt(e, "kind") == kind && stringAt(e, key) == value) return &e;
  return nullptr;
}

// The tool call with this id among the conversation's messages.
const Value* toolCall(const Value& conversation, std::string_view callId) {
  for (const Value& m : listOf(conversation, "messages").as_array())
    for (const Value& p : listOf(m, "parts").as_array())
      if (stringAt(p, "type") == "toolCall" && stringAt(p, "id") == callId) return &p;
  return nullptr;
}

// The first result recorded for the call decides. Only an isError that is the boolean true counts
// as a failure; a call without a result gives false.
bool resultFailed(const Value& conversation, std::string_view callId) {
  for (const Value& m : listOf(conversation, "messages").as_array())
    for (const Value& p : listOf(m, "parts").as_array())
      if (stringAt(p, "type") == "toolResult" && stringAt(p, "callId") == callId) {
        const Value* e = json::get(p, "isError");
        return e && e->is_bool() && e->as_bool();
      }
  return false;
}

// A session message as the conversation's message event.
Value messageEvent(const Value& m) {
  // The order of the parts is fixed: reasoning, the message's own parts, tool calls, then tool
  // results. applySession compares messages built here, and lists are compared in order, so a
  // change to the sequence must hold for both sides of that comparison.
  Value parts = Value::array();
  if (const Value* r = json::getString(m, "reasoning"); r && !r->as_string().empty()) {
    Value p = Value::object();
    p.set("type", Value("reasoning"));
    p.set("text", *r);
    parts.push(std::move(p));
  }
  for (const Value& p : listOf(m, "parts").as_array()) parts.push(p);
  for (const Value& c : listOf(m, "toolCalls").as_array()) {
    Value p = Value::object();
    p.set("type", Value("toolCall"));
    p.set("id", Value(stringAt(c, "id")));
    p.set("name", Value(stringAt(c, "name")));
    const Value* a = json::get(c, "arguments");
    // Absent arguments become an empty object and an absent result becomes null, so each part has
    // the same members however sparse the session was.
    p.set("arguments", a ? *a : Value::object());
    parts.push(std::move(p));
  }
  for (const Value& r : listOf(m, "toolResults").as_array()) {
    Value p = Value::object();
    p.set("type", Value("toolResult"));
    p.set("callId", Value(stringAt(r, "callId")));
    p.set("name", Value(stringAt(r, "name")));
    const Value* v = json::get(r, "result");
    p.set("result", v ? *v : Value());
    const Value* e = json::get(r, "isError");
    p.set("isError", Value(e && e->is_bool() && e->as_bool()));
    parts.push(std::move(p));
  }
  Value e = Value::object();
  e.set("id", Value(stringAt(m, "id")));
  e.set("kind", Value("message"));
  e.set("role", Value(stringAt(m, "role")));
  e.set("parts", std::move(parts));
  e.set("at", Value(stringAt(m, "timestamp")));
  if (const Value* u = json::get(m, "usage"); u && u->is_object()) e.set("usage", *u);
  return e;
}

// Turns the validation report into a failure carrying its first error. It counts on the report
// having a list under errors, even an empty one, since that pointer is not tested. Callers use the
// outcome and not the report itself.
Result<Value> checkedSession(std::string_view op, const Value& session) {
  Value v = conversations::validateSession(session);
  const Value& errors = *json::get(v, "errors");
  if (!errors.as_array().empty()) return Err{std::string(op) + ": " + errors.as_array().front().as_string()};
  return v;
}

// The recorded lastEventId wins; without one, the id of the last message stands in, and a
// conversation with no messages gives an empty string. append does not touch lastEventId, so
// recording activity does not make another device's message stale.
std::string lastEventOf(const Value& conversation) {
  if (const Value* l = json::getString(conversation, "lastEventId")) return l->as_string();
  const Value& messages = listOf(conversation, "messages");
  return messages.as_array().empty() ? std::string() : stringAt(messages.as_array().back(), "id");
}

}  // namespace

Result<Value> append(Kind kind, const Value& conversation, const Value& fields, std::string_view now) {
  std::string op(opName(kind));
  auto refuse = [&op](std::string why) { return Err{op + ": " + why}; };
  if (!conversation.is_object() || !json::get(conversation, "messages") || !json::get(conversation, "messages")->is_array())
    return refuse("the conversation must be a record with a list of messages");
  if (!fields.is_object()) return refuse("the event must be an object");
  if (now.empty()) return refuse("the time is required");
  const Value* a = json::get(conversation, "activity");
  if (a && !a->is_array()) return refuse("the conversation's activity must be a list");
  const Value& log = a ? *a : listOf(conversation, "activity");

  std::string id = stringAt(fields, "id");
  // An id that is present but unfit is refused instead of being replaced by a drawn one, so the
  // caller never gets an event recorded under an id it did not choose.
  if (json::get(fields, "id") && !text::idChars(id)) return refuse("id must be 1 to 128 letters, digits, '_' or '-'");
  // A drawn id differs from call to call, so a caller that may retry has to pass its own id for
  // the repeat to be recognised.
  if (id.empty()) id = text::newId("act_");
  Builder b{op, fields, Value::object(), std::string()};
  b.event.set("id", Value(id));
  b.event.set("kind", Value(kindName(kind)));
  b.event.set("at", Value(now));
  // Only the shape of the fields is checked here. Each chain stops at its first failure, and its
  // value is dropped because the Builder has kept the problem.
  switch (kind) {
    case Kind::TurnStarted:
      b.id("turnId") && b.text("provider", 200, false) && b.text("model", 200, false) &&
          b.oneOf("trigger", {"user", "wake", "remote", "keepGoing"}, false);
      break;
    case Kind::TurnCompleted:
      b.id("turnId") && b.count("steps", true) && b.oneOf("stopReason", {"answered", "turnLimit", "budget"}, false);
      break;
    case Kind::TurnCancelled:
      b.id("turnId") && b.oneOf("reason", {"user", "error", "remote", "closed"}, true) && b.text("message", kMaxReason, false);
      break;
    case Kind::UsageRecorded:
      b.text("model", 200, true) && b.count("inputTokens", true) && b.count("outputTokens", true) &&
          b.count("cacheReadTokens", false) && b.count("cacheWriteTokens", false) && b.amount("costUsd") &&
          b.oneOf("purpose", {"answer", "title", "condense", "memory"}, false) && (!json::get(fields, "turnId") || b.id("turnId"));
      break;
    case Kind::GrantRequested:
      b.id("grantId") && b.text("scope", kMaxScope, true) && b.text("reason", kMaxReason, false) &&
          (!json::get(fields, "turnId") || b.id("turnId"));
      break;
    case Kind::GrantResolved:
      b.id("grantId") && b.oneOf("decision", {"granted", "denied"}, true) && b.text("expiresAt", 40, false);
      break;
    case Kind::ActionUndone:
      b.id("callId") && b.text("tool", 100, true);
      break;
  }
  // Must come before the search for unknown fields: a chain that stopped early has not copied its
  // later fields, and they would be reported as unknown instead of the real problem.
  if (!b.problem.empty()) return refuse(b.problem);
  for (const auto& [k, v] : fields.as_object()) {
    (void)v;
    // A field that no check copied into the event does not belong to this kind: steps sent with
    // turnStarted is refused here.
    if (k != "id" && !json::get(b.event, k)) return refuse("unknown field " + k);
  }

  // Recorded before: the same content changes nothing, other content is
  // refused, whatever the rules below would say now.
  for (const Value& e : log.as_array()) {
    if (stringAt(e, "id") != id) continue;
    Value mine = b.event, theirs = e;
    // The times are blanked on both sides, so a retry made later still matches. Sending the start
    // of t1 again under the same id after t1 has ended returns the conversation untouched, where
    // the turn rules would have refused it.
    mine.set("at", Value());
    theirs.set("at", Value());
    if (same(mine, theirs)) return conversation;
    return refuse("the event " + id + " is already recorded with other content");
  }

  std::string open = openTurn(log);
  std::string turnId = stringAt(b.event, "turnId"), grantId = stringAt(b.event, "grantId");
  switch (kind) {
    case Kind::TurnStarted:
      // One turn at a time: this keeps openTurn's single answer sufficient, and a turn id cannot
      // be used for a second start.
      if (!open.empty()) return refuse("the turn " + open + " has not ended");
      if (findBy(log, "turnStarted", "turnId", turnId)) return refuse("the turn " + turnId + " was already started");
      break;
    case Kind::TurnCompleted:
    case Kind::TurnCancelled:
      // The turn id is never empty here, so this also catches the case of no open turn. As just
      // one turn can be open, a turn that was started but is not the open one must have ended,
      // which is how the message is chosen.
      if (open != turnId) return refuse(findBy(log, "turnStarted", "turnId", turnId) ? "the turn " + turnId + " has already ended" : "no turn " + turnId + " was started");
      break;
    case Kind::UsageRecorded:
      break;
    case Kind::GrantRequested:
      if (findBy(log, "grantRequested", "grantId", grantId)) return refuse("the grant " + grantId + " was already asked for");
      break;
    case Kind::GrantResolved: {
      if (!findBy(log, "grantRequested", "grantId", grantId)) return refuse("no grant " + grantId + " was asked for");
      if (findBy(log, "grantResolved", "grantId", grantId)) return refuse("the grant " + grantId + " was already answered");
      std::string expires = stringAt(b.event, "expiresAt");
      // Times are compared as text, which follows time order only when both are written in the
      // same ISO form and zone. An expiry equal to now is refused, matching grantStates, where it
      // would already count as expired.
      if (!expires.empty() && (stringAt(b.event, "decision") != "granted" || expires <= now))
        return refuse("only a grant given has an expiry, and it lies ahead");
      break;
    }
    case Kind::ActionUndone: {
      std::string callId = stringAt(b.event, "callId"), tool = stringAt(b.event, "tool");
      // The tests run from existence to state: the call must be in the messages, have gone to the
      // named tool, be of an undoable kind, not have failed, and not have been undone under
      // another event id.
      const Value* call = toolCall(conversation, callId);
      if (!call) return refuse("no tool call " + callId + " in this conversation");
      if (stringAt(*call, "name") != tool) return refuse("the call " + callId + " was to " + stringAt(*call, "name") + ", not " + tool);
      if (!tools::undoable(tool)) return refuse(tool + " cannot be undone");
      if (resultFailed(conversation, callId)) return refuse("the call " + callId + " failed, so there is nothing to undo");
      if (findBy(log, "actionUndone", "callId", callId)) return refuse("the call " + callId + " was already undone");
      break;
    }
  }

  Value out = conversation;
  // The log is copied before the event is pushed, since log refers into the caller's conversation
  // or to the shared empty list.
  Value next = log;
  next.push(std::move(b.event));
  out.set("activity", std::move(next));
  out.set("updatedAt", Value(now));
  return out;
}

Result<Value> grantStates(const Value& conversation, std::string_view now, const Value& only) {
  if (!conversation.is_object()) return Err{"conversationGrantStates: the conversation must be a record"};
  if (!only.is_null() && !only.is_array()) return Err{"conversationGrantStates: the grants asked for must be a list"};
  // An empty set means no filter. Otherwise a grant is kept when either its id or its scope is in
  // the set, so one scope can bring back several grants.
  std::set<std::string> wanted;
  if (only.is_array())
    for (const Value& w : only.as_array())
      if (w.is_string()) wanted.insert(w.as_string());
  const Value& log = listOf(conversation, "activity");
  Value out = Value::array();
  for (const Value& e : log.as_array()) {
    if (stringAt(e, "kind") != "grantRequested") continue;
    std::string grantId = stringAt(e, "grantId"), scope = stringAt(e, "scope");
    if (!wanted.empty() && !wanted.count(grantId) && !wanted.count(scope)) continue;
    Value g = Value::object();
    g.set("grantId", Value(grantId));
    g.set("scope", Value(scope));
    std::string state = "pending";
    const Value* answer = findBy(log, "grantResolved", "grantId", grantId);
    if (answer) {
      state = stringAt(*answer, "decision");
      std::string expires = stringAt(*answer, "expiresAt");
      // Expiry is worked out on reading and not written to the log. A grant with expiresAt 11:00
      // reads as granted at 10:59 and as expired from 11:00 on; a denied one stays denied.
      if (state == "granted" && !expires.empty() && expires <= now) state = "expired";
    }
    g.set("state", Value(state));
    g.set("requestedAt", Value(stringAt(e, "at")));
    if (answer) {
      g.set("resolvedAt", Value(stringAt(*answer, "at")));
      if (const Value* x = json::getString(*answer, "expiresAt")) g.set("expiresAt", *x);
    }
    out.push(std::move(g));
  }
  return out;
}

Result<Value> fromSession(const Value& session) {
  FG_WASM_CHECK(checkedSession("conversationFromSession", session));
  Value out = Value::object();
  // Members the session lacks are set to null, so the six names are present in the result either
  // way.
  for (std::string_view k : {"id", "title", "provider", "model", "createdAt", "updatedAt"}) {
    const Value* v = json::get(session, k);
    out.set(k, v ? *v : Value());
  }
  Value messages = Value::array();
  for (const Value& m : listOf(session, "messages").as_array()) messages.push(messageEvent(m));
  out.set("messages", std::move(messages));
  return out;
}

Result<Value> applySession(const Value& conversation, const Value& session) {
  if (!conversation.is_object() || !json::get(conversation, "messages") || !json::get(conversation, "messages")->is_array())
    return Err{"conversationApplySession: the conversation must be a record with a list of messages"};
  FG_WASM_CHECK(checkedSession("conversationApplySession", session));
  if (stringAt(session, "id") != stringAt(conversation, "id"))
    return Err{"conversationApplySession: the session is of another conversation"};
  Value out = conversation;
  // A working copy that grows during the loop. A session that repeats an id it has just added is
  // therefore compared with that first message and not appended twice.
  Value messages = listOf(conversation, "messages");
  Value applied = Value::array();
  for (const Value& m : listOf(session, "messages").as_array()) {
    Value e = messageEvent(m);
    std::string id = stringAt(e, "id");
    // Points into the working copy, so it must not be used after a push; the branch that uses it
    // leaves by continue before one can happen.
    const Value* held = nullptr;
    for (const Value& h : messages.as_array())
      if (stringAt(h, "id") == id) held = &h;
    if (held) {
      // What the session form keeps of the message held must be the same.
      Value one = Value::object();
      Value list = Value::array();
      list.push(*held);
      one.set("messages", std::move(list));
      auto back = conversations::toSession(one);
      if (!back.ok()) return Err{"conversationApplySession: " + back.error()};
      // The held message is taken to session form and back before comparing, because it may carry
      // members a session does not keep, such as the device set by applyUserEvent. Comparing it
      // directly would report a difference where the shared content agrees.
      Value again = messageEvent(json::get(back.value(), "messages")->as_array().front());
      if (!same(again, e)) return Err{"conversationApplySession: the message " + id + " differs from the one held"};
      continue;
    }
    messages.push(std::move(e));
    applied.push(Value(id));
  }
  bool changed = !applied.as_array().empty();
  // The session's title only fills an empty one; a title the conversation already has stays.
  if (stringAt(conversation, "title").empty() && !stringAt(session, "title").empty()) {
    out.set("title", Value(stringAt(session, "title")));
    changed = true;
  }
  if (changed) {
    out.set("messages", std::move(messages));
    std::string a = stringAt(conversation, "updatedAt"), b = stringAt(session, "updatedAt");
    // The time only moves forward, again by comparing text, so an older session that adds a
    // message does not set updatedAt back.
    if (b > a) out.set("updatedAt", Value(b));
    // With m1 and m2 held and a session of m1, m2, m3, applied is [m3] and m3 becomes the last
    // event. A change of title alone leaves lastEventId as it was.
    if (!applied.as_array().empty()) out.set("lastEventId", applied.as_array().back());
  }
  Value r = Value::object();
  r.set("conversation", std::move(out));
  r.set("outcome", Value(changed ? "applied" : "unchanged"));
  r.set("applied", std::move(applied));
  return r;
}

Value applyUserEvent(const Value& conversation, const Value& request) {
  auto rejected = [](std::string_view code) {
    Value r = Value::object();
    r.set("outcome", Value("rejected"));
    r.set("code", Value(code));
    return r;
  };
  if (!conversation.is_object() || stringAt(conversation, "id").empty() || stringAt(request, "conversationId") != stringAt(conversation, "id"))
    return rejected("conversation_not_found");
  const Value* messages = json::get(conversation, "messages");
  if (!messages || !messages->is_array()) return rejected("invalid_request");
  std::string userEventId = stringAt(request, "userEventId");
  const Value* event = json::get(request, "userEvent");
  auto applied = [&](std::string_view outcome, const Value& c) {
    Value r = Value::object();
    r.set("outcome", Value(outcome));
    r.set("messageId", Value(userEventId));
    r.set("conversation", c);
    return r;
  };
  // Comes before the stale check on purpose of order: once a message is applied, its own id is the
  // last event, so the same request sent again would no longer match its base and would be
  // rejected instead of answered as unchanged.
  for (const Value& m : messages->as_array())
    if (stringAt(m, "id") == userEventId) return applied("unchanged", conversation);
  if (!text::idChars(userEventId) || !event || !event->is_object() || stringAt(*event, "id") != userEventId ||
      stringAt(*event, "kind") != "message" || stringAt(*event, "role") != "user" || !json::get(*event, "parts") ||
      !json::get(*event, "parts")->is_array())
    return rejected("invalid_request");
  // Written after the last message the sender saw: anything since would
  // reorder the conversation under it.
  const Value* base = json::get(request, "baseEventId");
  // A missing or non-text base becomes an empty string, which matches only a conversation that has
  // no last event.
  std::string baseId = base && base->is_string() ? base->as_string() : std::string();
  if (baseId != lastEventOf(conversation)) return rejected("stale_conversation");
  Value e = *event;
  // Set from the request, replacing a device the event itself may name.
  e.set("device", Value(stringAt(request, "senderDeviceId")));
  Value out = conversation;
  Value list = *messages;
  list.push(std::move(e));
  out.set("messages", std::move(list));
  // The next message from a device must name this id as its base. Of two messages written after
  // m4, the first to arrive is applied and the second is rejected as stale.
  out.set("lastEventId", Value(userEventId));
  return applied("applied", out);
}

}  // namespace fg::oru::activity
