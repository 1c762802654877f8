/*
 * Makes, changes and reads Fern records, with one set of rules for names, roles, colours and
 * schedules shared between them. createFern and updateFern run the input through
 * normalizeFernName, role and schedule before the values reach the record, and answer an error at
 * the first one that fails. readFern goes the other way and is lenient: it fills in defaults where
 * a stored field has the wrong form, so a damaged field does not keep the rest from being shown.
 * Nothing is stored here; the caller keeps the record it gets back.
 */
#include "oru/ferns.hpp"

#include <algorithm>
#include <set>

#include "workspace_common.hpp"

namespace fg::store::oru {
namespace {

using workspace::idOf;
using workspace::textField;

constexpr std::string_view kColors[] = {"red", "orange", "yellow", "green", "teal",
                                        "blue", "indigo", "purple", "pink", "brown"};
// In bytes. The time is held to this length only; its format is not checked.
constexpr size_t kMaxTime = 16;

bool paletteColor(std::string_view c) { return std::find(std::begin(kColors), std::end(kColors), c) != std::end(kColors); }

// Counts characters of UTF-8 text by skipping continuation bytes, those of the form 10xxxxxx. "é"
// is the bytes C3 A9: C3 counts, A9 does not, so the result is 1.
size_t codePoints(std::string_view s) {
  size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

// Line breaks are not blanks here, because normalizeFernName refuses them instead of folding them.
bool isBlank(char c) { return c == ' ' || c == '\t'; }

// Trims the outer blanks and line ends but keeps line breaks inside, unlike a name. The limit
// applies after the trim and counts code points, so accented letters cost no more than plain ones.
Result<std::string> role(const Value& v) {
  if (!v.is_string()) return code("v2_fern_role_invalid", "a text");
  std::string_view raw = v.as_string();
  size_t b = raw.find_first_not_of(" \t\r\n");
  size_t e = raw.find_last_not_of(" \t\r\n");
  std::string out = b == std::string_view::npos ? std::string() : std::string(raw.substr(b, e - b + 1));
  if (codePoints(out) > kMaxFernRole) return code("v2_fern_role_too_long", "Keep the role under 2000 characters.");
  return out;
}

// Rebuilds the schedule from its known fields instead of copying it. Null means no schedule and
// stays null, which readFern relies on for a record that has none.
Result<Value> schedule(const Value& v) {
  if (v.is_null()) return Value();
  Reader r(v, "V2FernSchedule", {"every", "days", "time"});
  std::string every = r.text("every", "");
  std::string time = r.text("time");
  const Value* days = r.raw("days");
  FG_WASM_CHECK(r.status());
  // An empty `every` counts as not given and is left out of the result.
  if (!every.empty() && every != "day" && every != "weekday")
    return code("v2_fern_schedule_invalid", "every day or weekday");
  if (time.empty() || time.size() > kMaxTime) return code("v2_fern_schedule_invalid", "a time");
  Value out = Value::object();
  if (!every.empty()) out.set("every", Value(every));
  if (days) {
    if (!days->is_array()) return code("v2_fern_schedule_invalid", "days as a list");
    // The set drops repeats and sorts, so equal choices are stored alike: [5, 1, 5] becomes [1,
    // 5]. An empty list is kept as an empty list.
    std::set<int64_t> set;
    for (const Value& d : days->as_array()) {
      auto n = json::safeInteger(d);
      if (!n || *n < 0 || *n > 6) return code("v2_fern_schedule_invalid", "days 0 to 6");
      set.insert(*n);
    }
    Value list = Value::array();
    for (int64_t d : set) list.push(Value(d));
    out.set("days", std::move(list));
  }
  out.set("time", Value(time));
  return out;
}

}  // namespace

// Trims the name and folds each run of spaces and tabs into one space. The result is stable:
// normalizing it again gives the same text.
Result<std::string> normalizeFernName(std::string_view raw) {
  std::string out;
  bool blank = false;
  for (size_t i = 0; i < raw.size(); ++i) {
    char c = raw[i];
    if (c == '/' || c == '\\' || c == '\n' || c == '\r' || c == '\v' || c == '\f')
      return code("v2_fern_name_invalid", "Names can\u2019t contain slashes or line breaks.");
    // U+2028 and U+2029 break lines too.
    if (raw.substr(i, 3) == "\u2028" || raw.substr(i, 3) == "\u2029")
      return code("v2_fern_name_invalid", "Names can\u2019t contain slashes or line breaks.");
    if (isBlank(c)) {
      // Only remembers that a blank was seen. The space is written when the next character
      // arrives, so leading blanks (nothing written yet) and trailing ones (nothing follows)
      // vanish: " my \t fern " becomes "my fern".
      blank = !out.empty();
      continue;
    }
    if (blank) out.push_back(' ');
    blank = false;
    out.push_back(c);
  }
  if (out.empty()) return code("v2_fern_name_required", "Give your Fern a name.");
  // A name of exactly the limit passes. Folding comes first, so surplus blanks don't count.
  if (codePoints(out) > kMaxFernName) return code("v2_fern_name_too_long", "Keep the name under 40 characters.");
  return out;
}

Result<Value> createFern(const Value& input, std::string_view id, const Value& context, std::string_view now) {
  if (id.empty() || id.size() > 200) return code("v2_fern_id_invalid");
  if (!context.is_null() && !context.is_object()) return code("v2_fern_context_invalid");
  Reader r(input, "V2FernCreate", {"name", "color", "role", "conversationId", "folderId", "notesFileId", "schedule"});
  std::string name = r.text("name");
  std::string color = r.text("color", "blue");
  std::string conversation = r.text("conversationId");
  std::string folder = r.text("folderId");
  std::string notes = r.text("notesFileId");
  FG_WASM_CHECK(r.status());
  auto clean = normalizeFernName(name);
  if (!clean.ok()) return Err{clean.error()};
  std::string roleText;
  // Without a role the stored text is empty; updateFern puts a given role through the same check.
  if (const Value* v = r.raw("role")) {
    auto rt = role(*v);
    if (!rt.ok()) return Err{rt.error()};
    roleText = rt.value();
  }
  Value sched;
  if (const Value* v = r.raw("schedule")) {
    auto s = schedule(*v);
    if (!s.ok()) return Err{s.error()};
    sched = s.value();
  }
  // Presence is all that is checked: whether these three ids lead to real records is for the
  // caller to know.
  if (conversation.empty() || folder.empty() || notes.empty())
    return code("v2_fern_invalid", "a conversation, a folder and a notes file");
  Value rec = workspace::baseRecord(id, "oru", now);
  rec.set("name", Value(clean.value()));
  rec.set("role", Value(roleText));
  // A colour outside the palette falls back to blue here, while updateFern refuses it and so keeps
  // the colour already chosen.
  rec.set("color", Value(paletteColor(color) ? color : std::string("blue")));
  rec.set("conversationId", Value(conversation));
  rec.set("folderId", Value(folder));
  rec.set("notesFileId", Value(notes));
  rec.set("paused", Value(false));
  rec.set("pinned", Value(false));
  rec.set("hidden", Value(false));
  rec.set("schedule", std::move(sched));
  return rec;
}

Result<Value> updateFern(const Value& existing, const Value& patch, std::string_view now) {
  FG_WASM_CHECK(workspace::stored(existing, "V2Fern"));
  Reader r(patch, "V2FernPatch", {"name", "color", "role", "paused", "pinned", "hidden", "schedule", "folderId"});
  FG_WASM_CHECK(r.status());
  // Changes go into a copy, so a bad field further down refuses the whole patch and leaves nothing
  // half applied.
  Value out = existing;
  if (const Value* v = r.raw("name")) {
    if (!v->is_string()) return code("v2_fern_name_invalid", "a text");
    auto clean = normalizeFernName(v->as_string());
    if (!clean.ok()) return Err{clean.error()};
    out.set("name", Value(clean.value()));
  }
  if (const Value* v = r.raw("color")) {
    if (!v->is_string() || !paletteColor(v->as_string())) return code("v2_fern_color_invalid");
    out.set("color", *v);
  }
  if (const Value* v = r.raw("role")) {
    auto rt = role(*v);
    if (!rt.ok()) return Err{rt.error()};
    out.set("role", Value(rt.value()));
  }
  for (std::string_view k : {"paused", "pinned", "hidden"}) {
    const Value* v = r.raw(k);
    if (!v) continue;
    // Only real booleans pass; 0, 1 or "true" are refused, not converted.
    if (!v->is_bool()) return code("v2_fern_invalid", std::string(k) + " must be true or false");
    out.set(k, *v);
  }
  if (const Value* v = r.raw("schedule")) {
    // The new schedule replaces the old one whole. A patch with only a time drops the days stored
    // before.
    auto s = schedule(*v);
    if (!s.ok()) return Err{s.error()};
    out.set("schedule", s.value());
  }
  if (const Value* v = r.raw("folderId")) {
    if (!v->is_string() || v->as_string().empty()) return code("v2_fern_invalid", "a folder");
    out.set("folderId", *v);
  }
  // Stamped even if the patch changed nothing, unlike a conversation's apply.
  out.set("updatedAt", Value(now));
  return out;
}

Result<Value> readFern(const Value& record) {
  if (record.is_null()) return Value();
  FG_WASM_CHECK(workspace::stored(record, "V2Fern"));
  Value out = Value::object();
  // Copies a text field, or puts the default where the record has no text under that name, so the
  // answer has the field either way.
  auto text = [&](std::string_view k, std::string_view def) {
    const Value* v = json::getString(record, k);
    out.set(k, v ? *v : Value(def));
  };
  out.set("id", Value(idOf(record)));
  text("name", "");
  text("role", "");
  std::string_view color = textField(record, "color");
  // Covers stored colours that are missing or not in the palette, so readers get only palette
  // names.
  out.set("color", Value(paletteColor(color) ? color : std::string_view("blue")));
  text("conversationId", "");
  text("folderId", "");
  text("notesFileId", "");
  for (std::string_view k : {"paused", "pinned", "hidden"}) out.set(k, Value(workspace::flag(record, k)));
  const Value* s = json::get(record, "schedule");
  auto sched = schedule(s ? *s : Value());
  // A stored schedule that no longer passes the check reads as none instead of failing the whole
  // record.
  out.set("schedule", sched.ok() ? sched.value() : Value());
  text("createdAt", "");
  text("updatedAt", "");
  // Deleted records are answered too, with this mark, so a caller that wants only live ones must
  // test it.
  out.set("deleted", Value(workspace::isDeleted(record)));
  return out;
}

}  // namespace fg::store::oru
