/*
 * Checks theme definitions and hands them to the files functions as Files. Each entry point passes
 * its input through readDefinition, which builds a fresh, normalised object, and that object is
 * what gets serialised as the content. The title and the folder are derived from the same object,
 * so they agree with the content. Customising checks the base's definition, lays the changes over
 * it and checks the result again before a new File is made.
 */
#include "themes/themes.hpp"

#include <algorithm>

#include "directories/directories.hpp"
#include "files/files.hpp"
#include "workspace_common.hpp"

namespace fg::store::themes {
namespace {

using workspace::textField;

constexpr size_t kMaxName = 120;
constexpr size_t kMaxTokens = 64;

// "#" and lower-case hex digits, six or (with alpha) eight of them.
bool isHex(std::string_view s, bool alpha) {
  // `#11223380` passes only when alpha is allowed. The length is tested first, so s[0] exists.
  return (s.size() == 7 || (alpha && s.size() == 9)) && s[0] == '#' &&
         std::all_of(s.begin() + 1, s.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// `bgPrimary` is a token; `BgPrimary` and `bg-primary` are not.
bool isToken(std::string_view s) {
  return !s.empty() && s.size() <= 32 && s[0] >= 'a' && s[0] <= 'z' &&
         std::all_of(s.begin(), s.end(), [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); });
}

// The stored definition: trimmed name, group, colours as lower-case
// #rrggbb (#rrggbbaa for translucent secondary tokens) by token name.
Result<Value> readDefinition(const Value& v) {
  if (!v.is_object()) return code("v2_theme_definition_invalid", "a theme is {name, group, colors}");
  std::string name(textField(v, "name"));
  // For a blank name the search gives npos and the whole string is erased. In the next line npos +
  // 1 wraps to 0, which is a valid position in an empty string, so the length check then sees 0.
  name.erase(0, name.find_first_not_of(" \t\r\n"));
  name.erase(name.find_last_not_of(" \t\r\n") + 1);
  if (name.empty() || name.size() > kMaxName) return code("v2_theme_name_invalid", "a name of 1 to 120 bytes");
  std::string_view group = textField(v, "group");
  if (group != "light" && group != "dark") return code("v2_theme_group_invalid", "the group is light or dark");
  const Value* colors = json::get(v, "colors");
  if (!colors || !colors->is_object() || colors->as_object().size() > kMaxTokens)
    return code("v2_theme_colors_invalid", "colours by token name");
  Value kept = Value::object();
  for (const auto& [token, value] : colors->as_object()) {
    // A value that is not a text becomes an empty one, which isHex refuses, so both mistakes end
    // in the same error.
    std::string_view c = value.is_string() ? std::string_view(value.as_string()) : std::string_view();
    // The two primary colours must be opaque: eight digits are refused for them and accepted for
    // other tokens.
    bool primary = token == "bgPrimary" || token == "fgPrimary";
    if (!isToken(token) || !isHex(c, !primary)) return code("v2_theme_color_invalid", token);
    kept.set(token, value);
  }
  if (!kept.find("bgPrimary") || !kept.find("fgPrimary")) return code("v2_theme_color_invalid", "bgPrimary and fgPrimary");
  Value out = Value::object();
  out.set("name", Value(name));
  out.set("group", Value(group));
  out.set("colors", std::move(kept));
  // Members not read by this function are dropped from the stored definition.
  if (const Value* from = json::getString(v, "sourceFileId")) out.set("sourceFileId", *from);
  return out;
}

std::string folderFor(std::string_view profileId, std::string_view group) {
  return directories::systemFolderId(profileId, group == "dark" ? "themes-dark" : "themes-light");
}

// Expects a definition from readDefinition, since `name` and `group` are used without a check for
// their presence.
Result<Value> make(const Value& def, std::string_view id, std::string_view now, std::string_view profileId, const Value& ids) {
  if (profileId.empty()) return code("v2_theme_profile_required");
  Value input = Value::object();
  input.set("format", Value("theme"));
  input.set("title", *def.find("name"));
  input.set("titleLocked", Value(true));
  input.set("content", Value(json::stringify(def)));
  input.set("profileId", Value(profileId));
  input.set("folderId", Value(folderFor(profileId, def.find("group")->as_string())));
  return files::create(input, id, now, ids);
}

}  // namespace

Result<Value> create(const Value& definition, std::string_view id, std::string_view now, std::string_view profileId,
                     const Value& payloadIds) {
  FG_WASM_TRY(def, readDefinition(definition));
  return make(def, id, now, profileId, payloadIds);
}

Result<Value> customize(const Value& base, const Value& changes, std::string_view id, std::string_view now,
                        std::string_view profileId, const Value& payloadIds) {
  if (textField(base, "format") != "theme") return code("v2_theme_base_invalid", "the base is a theme File");
  auto parsed = json::parse(textField(base, "content"));
  if (!parsed.ok()) return code("v2_theme_base_invalid", "the base theme's content is not a theme");
  FG_WASM_TRY(def, readDefinition(parsed.value()));
  if (!changes.is_object()) return code("v2_theme_definition_invalid", "the changes are {name, colors}");
  if (const Value* name = json::get(changes, "name")) def.set("name", *name);
  // Tokens are replaced one by one, so the base's other colours stay. A `group` among the changes
  // is not read, and the copy keeps the base's.
  if (const Value* colors = json::get(changes, "colors"); colors && colors->is_object())
    for (const auto& [token, value] : colors->as_object()) json::findMutable(def, "colors")->set(token, value);
  // Overwrites a source the base carried itself, so the link names the direct base.
  def.set("sourceFileId", Value(workspace::idOf(base)));
  // The changes went in unchecked, and limits apply to the merged result: 60 base tokens and 5 new
  // ones make 65, which is refused.
  FG_WASM_TRY(checked, readDefinition(def));
  return make(checked, id, now, profileId.empty() ? textField(base, "profileId") : profileId, payloadIds);
}

Result<Value> update(const Value& file, const Value& definition, std::string_view now, const Value& payloadIds) {
  if (textField(file, "format") != "theme") return code("v2_theme_base_invalid", "the File is a theme");
  FG_WASM_TRY(def, readDefinition(definition));
  Value patch = Value::object();
  patch.set("title", *def.find("name"));
  // The content is replaced whole, so a sourceFileId survives only if the new definition brings it
  // along.
  patch.set("content", Value(json::stringify(def)));
  patch.set("folderId", Value(folderFor(textField(file, "profileId"), def.find("group")->as_string())));
  return files::update(file, patch, std::nullopt, now, payloadIds);
}

}  // namespace fg::store::themes
