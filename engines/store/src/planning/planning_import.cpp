// Importing a calendar into one source (Personal, or an outside calendar's
// source): the events an import names are matched to the source's events
// by their remote identifier, so importing the same calendar again updates
// instead of doubling, and a full import (`replace`) archives what the
// calendar no longer holds. One event that cannot be taken is skipped with
// its reason; the rest still go in.
#include <map>
#include <set>

#include "planning.hpp"
#include "recurrence.hpp"
#include "workspace_common.hpp"

namespace fg::store::planning {
namespace {

using workspace::flag;
using workspace::textField;

constexpr size_t kMaxImport = 20000;
constexpr size_t kMaxUid = 1000;

// What the calendar owns of an event; absent means none. The colour, tags
// and reminder are the user's own unless the import names them.
constexpr std::string_view kOwned[] = {"title", "description", "startTime", "endTime", "allDay", "location",
                                       "recurrence", "excludeDates", "timezone", "meetingUrl"};
constexpr std::string_view kKept[] = {"color", "tagIds", "reminder"};

// 32-bit FNV-1a over the UTF-16 code units of a UTF-8 text.
std::string fnv1a32(std::string_view s) {
  uint32_t h = 0x811c9dc5u;
  auto mix = [&](uint32_t unit) {
    h ^= unit;
    h *= 0x01000193u;
  };
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    uint32_t cp;
    size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : 4;
    if (n == 1) cp = c;
    else if (n == 2) cp = c & 0x1F;
    else if (n == 3) cp = c & 0x0F;
    else cp = c & 0x07;
    for (size_t k = 1; k < n && i + k < s.size(); ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    i += n;
    if (cp >= 0x10000) {
      cp -= 0x10000;
      mix(0xD800 + (cp >> 10));
      mix(0xDC00 + (cp & 0x3FF));
    } else {
      mix(cp);
    }
  }
  static const char* hex = "0123456789abcdef";
  std::string out(8, '0');
  for (int i = 7; i >= 0; --i, h >>= 4) out[i] = hex[h & 15];
  return out;
}

// What an outside calendar's events' identifiers here begin with (the
// remote id follows); none for calendars whose events take the caller's
// fresh identifiers.
std::optional<std::string> outsideIdPrefix(const Value& source) {
  if (source.is_null()) return std::nullopt;
  std::string_view kind = textField(source, "kind");
  if (kind == "google") return std::string("google_");
  if (kind == "caldav" || kind == "icloud" || kind == "device") return "caldav_" + fnv1a32(workspace::idOf(source)) + "_";
  return std::nullopt;
}

Value skip(std::string_view uid, std::string_view title, std::string_view reason) {
  Value s = Value::object();
  s.set("uid", Value(uid));
  s.set("title", Value(title));
  s.set("reason", Value(reason));
  return s;
}

}  // namespace

Result<Value> importCalendarEvents(const Value& source, const Value& existing, const Value& import,
                                   std::string_view now) {
  if (!source.is_null()) {
    FG_WASM_CHECK(workspace::stored(source, "PlanningCalendarSource"));
    if (workspace::isDeleted(source)) return code("v2_planning_import_source_gone");
    std::string_view kind = textField(source, "kind");
    if (kind == "holidays" || kind == "birthdays") return code("v2_planning_import_source_derived", kind);
  }
  FG_WASM_CHECK(workspace::storedList(existing, "PlanningEvent"));
  Reader r(import, "CalendarImport", {"events", "ids", "profileId", "replace", "defaultTagIds"});
  const Value* events = r.raw("events");
  std::vector<std::string> ids = r.texts("ids"), defaultTags = r.texts("defaultTagIds");
  std::string profile = r.text("profileId", "human");
  bool replace = r.boolean("replace", false);
  FG_WASM_CHECK(r.status());
  if (!events || !events->is_array()) return Err{"CalendarImport: field `events` must be a list of records"};
  if (events->as_array().size() > kMaxImport) return code("v2_planning_import_too_large", "at most 20000 events");

  Value sourceIdValue = source.is_null() ? Value() : Value(workspace::idOf(source));
  std::string sourceId = source.is_null() ? "" : std::string(workspace::idOf(source));
  const std::optional<std::string> idPrefix = outsideIdPrefix(source);
  std::map<std::string, const Value*> byRemote;
  std::set<std::string_view> taken;
  for (const Value& e : existing.as_array()) {
    taken.insert(workspace::idOf(e));
    if (workspace::isDeleted(e) || textField(e, "sourceId") != sourceId || textField(e, "profileId") != profile) continue;
    std::string_view remote = textField(e, "remoteEventId");
    if (!remote.empty()) byRemote.emplace(std::string(remote), &e);
  }

  Value writes = Value::array(), skipped = Value::array();
  int64_t created = 0, updated = 0, unchanged = 0, archived = 0;
  size_t nextId = 0;
  std::set<std::string> seen;
  for (const Value& item : events->as_array()) {
    Reader ir(item, "PlanningImportedEvent",
              {"uid", "title", "description", "startTime", "endTime", "allDay", "color", "location", "tagIds", "recurrence",
               "excludeDates", "timezone", "reminder", "meetingUrl"});
    std::string uid = ir.text("uid", ""), title = ir.text("title", "");
    if (!ir.ok()) {
      // The first failure stops the reader, so name the event from the record.
      skipped.push(skip(textField(item, "uid"), textField(item, "title"), ir.error()));
      continue;
    }
    if (uid.size() > kMaxUid) {
      skipped.push(skip("", title, "v2_planning_import_uid_too_long: at most 1000 bytes"));
      continue;
    }
    if (!uid.empty() && !seen.insert(uid).second) {
      skipped.push(skip(uid, title, "v2_planning_import_uid_repeated"));
      continue;
    }
    // A rule the expansion does not follow would show wrong dates; the
    // reader turns such series into single events before they get here.
    if (std::string_view rule = textField(item, "recurrence"); !rule.empty()) {
      auto parsed = recurrence::parse(rule);
      if (!parsed.rule) {
        skipped.push(skip(uid, title, "v2_planning_import_rule_unsupported: " + parsed.problem));
        continue;
      }
    }
    Value fields = Value::object();
    fields.as_object().reserve(item.as_object().size() + 3);
    for (const auto& [k, v] : item.as_object())
      if (k != "uid") fields.set(k, v);
    // A calendar's link that is no web address is left out; the event stays.
    if (const Value* m = fields.find("meetingUrl"); m && m->is_string() && !webAddress(m->as_string()))
      fields.set("meetingUrl", Value());

    auto match = uid.empty() ? byRemote.end() : byRemote.find(uid);
    if (match != byRemote.end()) {
      const Value& old = *match->second;
      const Value* w = json::get(old, "externalWrite");
      if (w && w->is_object() && textField(*w, "state") == "pending") {
        // The local change has not reached the calendar yet; it wins until it has.
        ++unchanged;
        continue;
      }
      Value patch = Value::object();
      for (std::string_view k : kOwned) {
        const Value* v = fields.find(k);
        patch.set(k, v ? *v : k == "excludeDates" ? Value::array() : k == "allDay" ? Value(false) : Value());
      }
      for (std::string_view k : kKept)
        if (const Value* v = fields.find(k)) patch.set(k, *v);
      // A full import archived it when the calendar no longer had it; the
      // calendar has it again, so it shows again. A refused local change
      // (a delete the calendar would not take) stays as the user left it.
      if (replace && flag(old, "archived") && !(w && w->is_object() && textField(*w, "state") == "failed"))
        patch.set("archived", Value(false));
      auto next = patchEvent(old, patch, now);
      if (!next.ok()) {
        skipped.push(skip(uid, title, next.error()));
        continue;
      }
      Value before = old;
      before.set("updatedAt", Value(now));
      if (next.value() == before) {
        ++unchanged;
        continue;
      }
      writes.push(std::move(next.value()));
      ++updated;
      continue;
    }

    std::optional<std::string> id = uid.empty() || !idPrefix ? std::nullopt : std::optional<std::string>(*idPrefix + uid);
    if (!id) {
      if (nextId >= ids.size()) return code("v2_planning_import_ids_exhausted", "one fresh identifier per new event");
      id = ids[nextId++];
    }
    if (taken.count(*id)) {
      skipped.push(skip(uid, title, "v2_planning_events_identity_exists"));
      continue;
    }
    const Value* tags = fields.find("tagIds");
    if (!tags || (tags->is_array() && tags->as_array().empty())) fields.set("tagIds", textList(defaultTags));
    fields.set("sourceId", sourceIdValue);
    fields.set("remoteEventId", uid.empty() ? Value() : Value(uid));
    fields.set("profileId", Value(profile));
    auto made = createEvent(fields, *id, now);
    if (!made.ok()) {
      skipped.push(skip(uid, title, made.error()));
      continue;
    }
    writes.push(std::move(made.value()));
    ++created;
  }

  if (replace) {
    for (const auto& [remote, e] : byRemote) {
      if (seen.count(remote) || flag(*e, "archived")) continue;
      const Value* w = json::get(*e, "externalWrite");
      if (w && w->is_object() && textField(*w, "state") == "pending") continue;
      Value gone = *e;
      gone.set("archived", Value(true));
      gone.set("updatedAt", Value(now));
      writes.push(std::move(gone));
      ++archived;
    }
  }

  Value out = Value::object();
  out.set("events", std::move(writes));
  out.set("created", Value(created));
  out.set("updated", Value(updated));
  out.set("unchanged", Value(unchanged));
  out.set("archived", Value(archived));
  out.set("skipped", std::move(skipped));
  return out;
}

}  // namespace fg::store::planning
