/*
 * Reads single fields out of JSON records, checks and cleans them, and builds a common starting
 * record. Readers turn a field they cannot find into an empty view or false, and the checks build
 * on that: stored refuses a record whose idOf is empty, and storedList applies stored to each
 * element. byId tests nothing itself, so its list must already be known to be an array.
 */
#include "workspace_common.hpp"

#include <algorithm>

namespace fg::store::workspace {

std::string_view idOf(const Value& rec) { return textField(rec, "id"); }

std::string_view textField(const Value& rec, std::string_view key) {
  const Value* v = json::getString(rec, key);
  return v ? std::string_view(v->as_string()) : std::string_view();
}

bool flag(const Value& rec, std::string_view key) {
  const Value* v = json::get(rec, key);
  return v && v->is_bool() && v->as_bool();
}

// Either mark is enough; a `deletedAt` of null does not count, since it is not a string.
bool isDeleted(const Value& rec) {
  const Value* d = json::get(rec, "deletedAt");
  return flag(rec, "deleted") || (d && d->is_string());
}

Status stored(const Value& rec, std::string_view what) {
  if (!rec.is_object()) return Err{std::string(what) + ": expected a record"};
  if (idOf(rec).empty()) return Err{std::string(what) + ": missing field `id`"};
  return wasm::okStatus();
}

Status storedList(const Value& list, std::string_view what) {
  if (!list.is_array()) return Err{std::string(what) + ": expected a list"};
  for (const Value& r : list.as_array()) {
    auto s = stored(r, what);
    if (!s.ok()) return s;
  }
  return wasm::okStatus();
}

Result<std::string> cleanName(std::string_view raw, std::string_view codePrefix) {
  size_t b = raw.find_first_not_of(" \t\r\n");
  size_t e = raw.find_last_not_of(" \t\r\n");
  // For " ab " b is 1 and e is 2, so two characters are kept; blank input leaves b at npos and
  // gives an empty name.
  std::string name = b == std::string_view::npos ? std::string() : std::string(raw.substr(b, e - b + 1));
  if (name.empty()) return code(std::string(codePrefix) + "_name_required");
  if (name.size() > kMaxName) return code(std::string(codePrefix) + "_name_too_long", "at most 500 bytes");
  return name;
}

std::vector<std::string> uniqueIds(std::vector<std::string> ids) {
  std::vector<std::string> out;
  for (auto& id : ids)
    if (!id.empty() && std::find(out.begin(), out.end(), id) == out.end()) out.push_back(std::move(id));
  return out;
}

bool validColor(std::string_view c) {
  if (c.size() != 7 || c[0] != '#') return false;
  // isxdigit takes only unsigned char values or EOF, so a negative char must be cast first.
  return std::all_of(c.begin() + 1, c.end(), [](char ch) { return std::isxdigit(static_cast<unsigned char>(ch)); });
}

Value baseRecord(std::string_view id, std::string_view profileId, std::string_view now) {
  Value r = Value::object();
  r.set("id", Value(id));
  r.set("profileId", Value(profileId));
  r.set("createdAt", Value(now));
  r.set("updatedAt", Value(now));
  r.set("deleted", Value(false));
  return r;
}

std::map<std::string_view, const Value*> byId(const Value& list) {
  std::map<std::string_view, const Value*> m;
  // A repeated id leaves the last record in place; the pointers hold only while the list is
  // neither changed nor destroyed.
  for (const Value& r : list.as_array()) m[idOf(r)] = &r;
  return m;
}

}  // namespace fg::store::workspace
