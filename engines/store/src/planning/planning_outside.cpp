// Outside calendars: the metadata of connected accounts (never their
// credentials) and the writes of local changes to an outside calendar.
//
// A write to an outside calendar travels while the event is already changed
// here, so the event carries it as `externalWrite`:
//   {op: "create" | "update" | "delete", state: "pending" | "failed",
//    accountId, sourceId, stagedAt, attempts, error, failedAt}
// Staging records the change and the write; settling takes the calendar's
// answer for the write it was sent for; dismissing forgets a refused write.
#include <algorithm>

#include "civil.hpp"
#include "planning.hpp"
#include "workspace_common.hpp"

namespace fg::store::planning {
namespace {

using workspace::flag;
using workspace::textField;

constexpr std::string_view kProviders[] = {"google", "icloud", "caldav", "device"};
constexpr std::string_view kAccountStates[] = {"connected", "needs-attention", "disconnected"};
constexpr size_t kMaxRemoteId = 1000;
constexpr size_t kMaxReason = 500;

template <class List>
bool oneOf(const List& list, std::string_view v) {
  return std::find(std::begin(list), std::end(list), v) != std::end(list);
}

Status accountFields(Reader& r, Value& a) {
  if (r.has("displayName")) {
    FG_WASM_TRY(name, workspace::cleanName(r.text("displayName", ""), "v2_planning_integration_display"));
    a.set("displayName", Value(name));
  }
  if (r.has("canWrite")) a.set("canWrite", Value(r.boolean("canWrite", false)));
  if (r.has("status")) {
    std::string s = r.text("status", "");
    if (!oneOf(kAccountStates, s)) return code("v2_planning_integration_status_invalid", "connected, needs-attention or disconnected");
    a.set("status", Value(s));
  }
  if (r.has("lastSyncedAt")) {
    auto t = r.nullableText("lastSyncedAt");
    std::optional<int64_t> ms = t ? civil::parseInstant(*t) : std::nullopt;
    if (t && !ms) return code("v2_planning_integration_time_invalid", "an ISO time");
    a.set("lastSyncedAt", ms ? Value(civil::formatInstant(*ms)) : Value());
  }
  if (r.has("lastError")) {
    auto e = r.nullableText("lastError");
    if (e && e->size() > kMaxReason) return code("v2_planning_integration_error_too_long", "at most 500 bytes");
    a.set("lastError", e && !e->empty() ? Value(*e) : Value());
  }
  return r.status();
}

bool outsideKind(std::string_view kind) { return oneOf(kProviders, kind); }

// The calendar a write goes to: a stored outside source that takes writes.
Status writableTarget(const Value& target) {
  FG_WASM_CHECK(workspace::stored(target, "PlanningCalendarSource"));
  if (workspace::isDeleted(target)) return code("v2_planning_external_target_gone");
  if (!outsideKind(textField(target, "kind"))) return code("v2_planning_external_target_not_outside", textField(target, "kind"));
  if (flag(target, "readOnly")) return code("v2_planning_external_target_read_only");
  if (textField(target, "accountId").empty()) return code("v2_planning_external_target_account_missing");
  return wasm::okStatus();
}

Status liveEvent(const Value& event) {
  FG_WASM_CHECK(workspace::stored(event, "PlanningEvent"));
  if (workspace::isDeleted(event)) return code("v2_planning_event_not_found");
  return wasm::okStatus();
}

const Value* pendingWrite(const Value& event) {
  const Value* w = json::get(event, "externalWrite");
  return w && w->is_object() ? w : nullptr;
}

Value write(std::string_view op, const Value& target, std::string_view now, int64_t attempts) {
  Value w = Value::object();
  w.set("op", Value(op));
  w.set("state", Value("pending"));
  w.set("accountId", Value(textField(target, "accountId")));
  w.set("sourceId", Value(workspace::idOf(target)));
  w.set("stagedAt", Value(now));
  w.set("attempts", Value(attempts));
  w.set("error", Value());
  w.set("failedAt", Value());
  return w;
}

int64_t attemptsOf(const Value* w) {
  const Value* a = w ? json::get(*w, "attempts") : nullptr;
  return a && a->is_number() ? a->as_int() : 0;
}

Status belongsTo(const Value& event, const Value& target) {
  if (textField(event, "sourceId") != workspace::idOf(target))
    return code("v2_planning_external_target_mismatch", "the event is not in this calendar");
  return wasm::okStatus();
}

// A stored event of a calendar that takes writes.
Status changeable(const Value& event, const Value& target) {
  FG_WASM_CHECK(liveEvent(event));
  FG_WASM_CHECK(writableTarget(target));
  return belongsTo(event, target);
}

}  // namespace

Result<Value> createIntegrationMetadata(const Value& input, std::string_view id, std::string_view now) {
  if (id.empty()) return code("v2_planning_integration_id_required");
  Reader r(input, "IntegrationAccountMetadataCreate", {"provider", "displayName", "remoteAccountId", "canWrite", "profileId"});
  std::string provider = r.text("provider"), remote = r.text("remoteAccountId");
  std::string profile = r.text("profileId", "human");
  FG_WASM_CHECK(r.status());
  if (!outsideKind(provider)) return code("v2_planning_integration_provider_invalid", provider);
  if (remote.empty() || remote.size() > kMaxRemoteId)
    return code("v2_planning_integration_remote_id_invalid", "1 to 1000 bytes");
  if (!r.has("displayName")) return code("v2_planning_integration_display_name_required");
  Value a = workspace::baseRecord(id, profile, now);
  a.set("provider", Value(provider));
  a.set("remoteAccountId", Value(remote));
  a.set("displayName", Value(""));
  a.set("canWrite", Value(false));
  a.set("status", Value("connected"));
  a.set("lastSyncedAt", Value());
  a.set("lastError", Value());
  FG_WASM_CHECK(accountFields(r, a));
  return a;
}

Result<Value> patchIntegrationMetadata(const Value& existing, const Value& patch, std::string_view now) {
  FG_WASM_CHECK(workspace::stored(existing, "IntegrationAccountMetadata"));
  // The provider and the account at the provider are the record's identity.
  Reader r(patch, "IntegrationAccountMetadataPatch", {"displayName", "canWrite", "status", "lastSyncedAt", "lastError"});
  Value a = existing;
  FG_WASM_CHECK(accountFields(r, a));
  a.set("updatedAt", Value(now));
  return a;
}

Result<Value> stageExternalEventCreate(const Value& event, std::string_view accountId, const Value& target,
                                       std::string_view now) {
  FG_WASM_CHECK(liveEvent(event));
  FG_WASM_CHECK(writableTarget(target));
  if (textField(target, "accountId") != accountId) return code("v2_planning_external_account_mismatch");
  if (flag(event, "archived")) return code("v2_planning_event_archived");
  if (!textField(event, "remoteEventId").empty()) return code("v2_planning_external_event_already_remote");
  if (const Value* w = pendingWrite(event); w && textField(*w, "state") == "pending")
    return code("v2_planning_external_write_pending", textField(*w, "op"));
  Value e = event;
  e.set("sourceId", Value(workspace::idOf(target)));
  e.set("externalWrite", write("create", target, now, 0));
  e.set("updatedAt", Value(now));
  return e;
}

Result<Value> stageExternalEventUpdate(const Value& event, const Value& patch, const Value& target, std::string_view now) {
  FG_WASM_CHECK(changeable(event, target));
  // The form sends every field; only a change of these is refused.
  if (patch.is_object())
    for (std::string_view key : {"sourceId", "remoteEventId", "archived"}) {
      const Value* v = patch.find(key);
      const Value* was = event.find(key);
      if (v && !(was ? *v == *was : v->is_null() || (v->is_bool() && !v->as_bool())))
        return code("v2_planning_external_patch_invalid", "the calendar, remote id and archiving change through their own writes");
    }
  const Value* w = pendingWrite(event);
  if (w && textField(*w, "op") == "delete" && textField(*w, "state") == "pending")
    return code("v2_planning_external_write_pending", "delete");
  FG_WASM_TRY(next, patchEvent(event, patch, now));
  // An event the calendar has not taken yet is still created there, now
  // with the latest fields.
  bool created = !textField(event, "remoteEventId").empty();
  next.set("externalWrite", write(created ? "update" : "create", target, now, attemptsOf(w)));
  return next;
}

Result<Value> stageExternalEventDelete(const Value& event, const Value& target, std::string_view now) {
  FG_WASM_CHECK(changeable(event, target));
  Value e = event;
  e.set("archived", Value(true));
  e.set("updatedAt", Value(now));
  // Never taken by the calendar: there is nothing to delete there.
  if (textField(event, "remoteEventId").empty()) e.set("externalWrite", Value());
  else e.set("externalWrite", write("delete", target, now, attemptsOf(pendingWrite(event))));
  return e;
}

Result<Value> settleExternalEventWrite(const Value& event, const Value& outcome, const Value& remote,
                                       std::string_view now) {
  FG_WASM_CHECK(workspace::stored(event, "PlanningEvent"));
  Reader r(outcome, "PlanningExternalWriteOutcome", {"op", "stagedAt", "ok", "error"});
  std::string op = r.text("op"), staged = r.text("stagedAt");
  bool done = r.boolean("ok", false);
  auto reason = r.nullableText("error");
  FG_WASM_CHECK(r.status());
  if (op != "create" && op != "update" && op != "delete") return code("v2_planning_external_write_op_invalid", op);
  std::optional<std::string> remoteId;
  if (!remote.is_null()) {
    Reader rr(remote, "PlanningExternalRemoteEvent", {"remoteEventId"});
    remoteId = rr.nullableText("remoteEventId");
    FG_WASM_CHECK(rr.status());
    if (remoteId && (remoteId->empty() || remoteId->size() > kMaxRemoteId))
      return code("v2_planning_external_remote_id_invalid", "1 to 1000 bytes");
  }
  const Value* w = pendingWrite(event);
  if (!w || textField(*w, "state") != "pending") return code("v2_planning_external_write_none");
  if (done && op == "create" && !remoteId) return code("v2_planning_external_remote_id_required");
  Value e = event;
  e.set("updatedAt", Value(now));
  bool current = textField(*w, "op") == op && textField(*w, "stagedAt") == staged;
  if (!current) {
    // An answer for a write the event has moved past. A create the calendar
    // took must still be remembered, or the next send would create it twice;
    // the newer write then travels as an update.
    if (!(done && op == "create")) return event;
    e.set("remoteEventId", Value(*remoteId));
    if (textField(*w, "op") == "create") {
      Value next = *w;
      next.set("op", Value("update"));
      e.set("externalWrite", std::move(next));
    }
    return e;
  }
  if (done) {
    if (remoteId) e.set("remoteEventId", Value(*remoteId));
    e.set("externalWrite", Value());
    return e;
  }
  std::string why = reason.value_or("");
  if (why.size() > kMaxReason) {
    size_t cut = kMaxReason;
    while (cut > 0 && (static_cast<unsigned char>(why[cut]) & 0xC0) == 0x80) --cut;  // whole characters
    why.resize(cut);
  }
  Value failed = *w;
  failed.set("state", Value("failed"));
  failed.set("error", why.empty() ? Value() : Value(why));
  failed.set("failedAt", Value(now));
  failed.set("attempts", Value(attemptsOf(w) + 1));
  e.set("externalWrite", std::move(failed));
  // A refused delete leaves the event where the calendar still has it.
  if (op == "delete") e.set("archived", Value(false));
  return e;
}

Result<Value> dismissExternalWriteError(const Value& event, std::string_view now) {
  FG_WASM_CHECK(workspace::stored(event, "PlanningEvent"));
  const Value* w = pendingWrite(event);
  if (!w || textField(*w, "state") != "failed") return code("v2_planning_external_write_not_failed");
  Value e = event;
  // An event the calendar never took stays on this device, in Personal.
  if (textField(event, "remoteEventId").empty()) e.set("sourceId", Value());
  e.set("externalWrite", Value());
  e.set("updatedAt", Value(now));
  return e;
}

}  // namespace fg::store::planning
