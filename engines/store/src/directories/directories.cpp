/*
 * Builds and repairs a profile's fixed folders, and creates, reads, renames, follows and removes
 * references to other folders. A single table lists the fixed folders, and folderFor turns a row
 * into a record whose id follows from the profile and the row's name, so systemDirectories,
 * prepare and role agree on identity without a lookup. A reference is a folder record of kind
 * "reference" with a targetId, and isReference guards the functions that take one. Nothing is
 * stored here: functions that change something return the record for the caller to write.
 */
#include "directories.hpp"

#include <algorithm>

#include "workspace_common.hpp"

namespace fg::store::directories {
namespace {

using workspace::idOf;
using workspace::textField;

// An empty parent puts the folder at the top level. Otherwise it is another row's name, not a
// folder id; folderFor turns it into the id for the profile at hand.
struct Dir {
  std::string_view name, title, parent;
  bool hidden;
};
// Parents before children.
constexpr Dir kDirs[] = {
    {"home", "Home", "", false},
    {"templates", "Templates", "", true},
    {"templates-notes", "Notes", "templates", true},
    {"templates-sheets", "Sheets", "templates", true},
    {"templates-docs", "Docs", "templates", true},
    {"templates-slides", "Slides", "templates", true},
    {"templates-canvas", "Canvas", "templates", true},
    {"templates-pages", "Pages", "templates", true},
    {"templates-streams", "Streams", "templates", true},
    {"themes", "Themes", "", true},
    {"themes-light", "Light", "themes", true},
    {"themes-dark", "Dark", "themes", true},
};

// Two lower-case digits a byte, so "ab" becomes "6162" and a profile id may hold any bytes without
// upsetting the dashes of the folder id around it.
std::string hex(std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : s) {
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
  return out;
}

// order is the row's place in kDirs: 0 for "home", 2 for "templates-notes", 11 for "themes-dark".
// Inserting a row in the middle therefore shifts the sortOrder of later folders when they are
// built anew.
Value folderFor(const Dir& d, std::string_view profileId, std::string_view now, int64_t order) {
  Value f = workspace::baseRecord(systemFolderId(profileId, d.name), profileId, now);
  f.set("name", Value(d.title));
  f.set("parentId", d.parent.empty() ? Value() : Value(systemFolderId(profileId, d.parent)));
  f.set("sortOrder", Value(order));
  f.set("hidden", Value(d.hidden));
  f.set("system", Value(true));
  f.set("directory", Value(d.name));
  return f;
}

// The limit of 128 counts bytes; hex doubles them in a folder id.
Status checkProfile(std::string_view profileId) {
  if (profileId.empty() || profileId.size() > 128) return code("v2_directory_profile_invalid");
  return wasm::okStatus();
}

bool isReference(const Value& r) { return textField(r, "kind") == "reference" && !textField(r, "targetId").empty(); }

}  // namespace

// role and prepare compare stored ids with this text, so changing its form would leave folders
// already written unrecognised. Profile "ab" gets "folder-system-profile-6162-home" for "home".
std::string systemFolderId(std::string_view profileId, std::string_view name) {
  std::string id = "folder-system-";
  if (profileId != "human") id += "profile-" + hex(profileId) + "-";
  return id + std::string(name);
}

Result<Value> systemDirectories(std::string_view profileId, std::string_view now) {
  FG_WASM_CHECK(checkProfile(profileId));
  Value out = Value::array();
  int64_t order = 0;
  for (const Dir& d : kDirs) out.push(folderFor(d, profileId, now, order++));
  return out;
}

// Three outcomes besides an error: a fresh record when nothing exists, a repaired copy when a
// guarded field differs, or an empty optional when no write is needed.
Result<std::optional<Value>> prepare(const Value& existing, std::string_view profileId, const Value& directory,
                                     std::string_view now) {
  FG_WASM_CHECK(checkProfile(profileId));
  std::string_view name = textField(directory, "directory");
  const Dir* dir = nullptr;
  int64_t order = 0;
  for (const Dir& d : kDirs) {
    if (d.name == name) dir = &d;
    // Counts the rows before the match and stops there, which gives the same sortOrder that
    // systemDirectories would: "templates-notes" ends with 2.
    if (!dir) ++order;
  }
  if (!dir) return code("v2_directory_unknown", std::string(name));
  Value want = folderFor(*dir, profileId, now, order);
  if (existing.is_null()) return std::optional<Value>(want);
  // A folder with another id is refused, since repairing it would turn an unrelated folder into a
  // system one.
  if (idOf(existing) != idOf(want)) return code("v2_directory_identity_mismatch");
  // Repairs what makes it a system folder; the user's own choices (its
  // order) stay.
  Value fixed = existing;
  bool changed = false;
  // want must hold each of these keys, because find is dereferenced unchecked: folderFor sets five
  // of them and baseRecord has to supply profileId and deleted.
  for (std::string_view k : {"name", "parentId", "hidden", "system", "profileId", "deleted", "directory"}) {
    const Value* have = existing.find(k);
    if (!have || !(*have == *want.find(k))) {
      fixed.set(k, *want.find(k));
      changed = true;
    }
  }
  // Leaving updatedAt alone here keeps repeated calls from producing a new write each time.
  if (!changed) return std::optional<Value>();
  fixed.set("updatedAt", Value(now));
  return std::optional<Value>(fixed);
}

// Goes by the id alone, not by the "directory" field, so a system folder of another profile has no
// role under this one.
std::optional<std::string> role(const Value& folder, std::string_view profileId) {
  std::string_view id = idOf(folder);
  for (const Dir& d : kDirs)
    if (id == systemFolderId(profileId, d.name)) return std::string(d.name);
  return std::nullopt;
}

Result<Value> referenceCreate(std::string_view id, std::string_view targetId, std::string_view name,
                              std::optional<std::string> parentId, std::string_view profileId,
                              std::optional<std::string> ownerName, std::string_view now) {
  if (id.empty() || targetId.empty()) return code("v2_directory_reference_invalid", "an identifier and a target");
  // Catches a reference to itself at once; longer loops come to light in referenceResolve.
  if (id == targetId) return code("v2_directory_reference_cycle");
  FG_WASM_CHECK(checkProfile(profileId));
  FG_WASM_TRY(clean, workspace::cleanName(name, "v2_directory_reference"));
  Value r = workspace::baseRecord(id, profileId, now);
  r.set("kind", Value("reference"));
  r.set("name", Value(clean));
  r.set("targetId", Value(targetId));
  r.set("parentId", textOrNull(parentId));
  r.set("ownerName", textOrNull(ownerName));
  r.set("sortOrder", Value(int64_t(0)));
  r.set("hidden", Value(false));
  r.set("system", Value(false));
  return r;
}

// Gives a reader's view without the record's bookkeeping fields, or none for an ordinary or
// deleted folder. ownerName is null when the record lacks it.
std::optional<Value> referenceParse(const Value& record) {
  if (!isReference(record) || workspace::isDeleted(record)) return std::nullopt;
  Value v = Value::object();
  v.set("id", Value(idOf(record)));
  v.set("targetId", Value(textField(record, "targetId")));
  v.set("name", Value(textField(record, "name")));
  const Value* owner = json::get(record, "ownerName");
  v.set("ownerName", owner ? *owner : Value());
  return v;
}

Result<Value> referenceRename(const Value& record, std::string_view name, std::string_view profileId,
                              std::string_view now, const Value& siblings) {
  if (!isReference(record)) return code("v2_directory_reference_invalid", "not a folder reference");
  if (textField(record, "profileId") != profileId) return code("v2_directory_reference_profile_mismatch");
  FG_WASM_TRY(clean, workspace::cleanName(name, "v2_directory_reference"));
  // The name is taken only by a live sibling under the same parent, compared exactly after
  // cleaning. The record itself is passed over, so renaming to its current name works. Without a
  // list there is no such check.
  if (siblings.is_array())
    for (const Value& s : siblings.as_array())
      if (idOf(s) != idOf(record) && !workspace::isDeleted(s) && textField(s, "name") == clean &&
          textField(s, "parentId") == textField(record, "parentId"))
        return code("v2_directory_reference_name_taken");
  Value r = record;
  r.set("name", Value(clean));
  r.set("updatedAt", Value(now));
  return r;
}

// Follows targetId from one reference to the next until it meets an ordinary folder, and returns a
// copy of that. Only the starting record's profile is compared; the folders on the way are not.
Result<Value> referenceResolve(const Value& record, const Value& folders, std::string_view profileId,
                               std::string_view, int64_t maxDepth) {
  FG_WASM_CHECK(workspace::storedList(folders, "V2Folder"));
  if (!isReference(record)) return code("v2_directory_reference_invalid", "not a folder reference");
  if (textField(record, "profileId") != profileId) return code("v2_directory_reference_profile_mismatch");
  auto map = workspace::byId(folders);
  std::vector<std::string_view> seen{idOf(record)};
  const Value* at = &record;
  // Counts hops: with 1 the target must itself be an ordinary folder, with 2 one more reference
  // may lie between. Values outside 1 to 63 give 8.
  int64_t limit = maxDepth > 0 && maxDepth < 64 ? maxDepth : 8;
  for (int64_t depth = 0; depth < limit; ++depth) {
    std::string_view target = textField(*at, "targetId");
    if (std::find(seen.begin(), seen.end(), target) != seen.end()) return code("v2_directory_reference_cycle");
    auto it = map.find(target);
    if (it == map.end() || workspace::isDeleted(*it->second)) return code("v2_directory_reference_target_missing");
    if (!isReference(*it->second)) return *it->second;
    seen.push_back(target);
    at = it->second;
  }
  return code("v2_directory_reference_too_deep");
}

// Marks the reference as deleted and leaves its target alone.
Result<Value> referenceUnlink(const Value& record, std::string_view profileId, std::string_view now) {
  if (!isReference(record)) return code("v2_directory_reference_invalid", "not a folder reference");
  if (textField(record, "profileId") != profileId) return code("v2_directory_reference_profile_mismatch");
  Value r = record;
  r.set("deleted", Value(true));
  r.set("updatedAt", Value(now));
  return r;
}

}  // namespace fg::store::directories
