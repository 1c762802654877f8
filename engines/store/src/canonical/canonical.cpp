/*
 * Turns built-in templates, themes and workflows into records whose ids are computed from slugs,
 * profile and version, so repeating the work gives the same ids. Each builder first checks its
 * slugs, then derives the id, then fills a base record or has files::create make a file with its
 * payloads. builtin and workflowProvision stamp a version into the catalog, and upgrade and the
 * next provision read that stamp to decide whether there is anything to do. The functions here
 * keep no state and store nothing: they return values for the caller to write.
 */
#include "canonical.hpp"

#include <algorithm>

#include "directories/directories.hpp"
#include "files/files.hpp"
#include "payload.hpp"
#include "workspace_common.hpp"

namespace fg::store::canonical {
namespace {

using workspace::textField;

// Ids here are made by joining parts with dashes, so each slug is held to a small alphabet before
// it is used. Empty text, capitals, dots, spaces and anything over 64 bytes are refused, and
// `what` names the bad field in the error.
Status checkSlug(std::string_view s, std::string_view what) {
  bool ok = !s.empty() && s.size() <= 64 &&
            std::all_of(s.begin(), s.end(), [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; });
  if (!ok) return code("v2_canonical_id_invalid", std::string(what) + " is 1 to 64 of a-z, 0-9 and -");
  return wasm::okStatus();
}

// The "human" profile adds nothing to an id. Any other profile id is spelled as two hex digits a
// byte and a dash, so its characters stay within the slug alphabet whatever it contains: "ab"
// gives "6162-".
std::string profilePart(std::string_view profileId) {
  if (profileId == "human") return "";
  std::string hex;
  static constexpr char kHex[] = "0123456789abcdef";
  // The byte must be unsigned: a signed char above 127 would turn negative and index outside kHex.
  for (unsigned char c : profileId) {
    hex += kHex[c >> 4];
    hex += kHex[c & 15];
  }
  return hex + "-";
}

// A format that is not listed falls back to the general "templates" folder and is not an error.
std::string_view templatesFolder(std::string_view format) {
  if (format == "markdown") return "templates-notes";
  if (format == "sheet") return "templates-sheets";
  if (format == "docs") return "templates-docs";
  if (format == "slides") return "templates-slides";
  if (format == "drawing") return "templates-canvas";
  if (format == "page") return "templates-pages";
  if (format == "stream") return "templates-streams";
  return "templates";
}

// readSource fills this by position, so the order of the members must stay in step with the order
// of its reads.
struct Source {
  std::string sourceId, name, description, icon, category, format, content;
  int64_t version = 1;
};

// Only sourceId and name have no default. The reader's status is checked once after all the reads,
// and the slug and version rules apply only to a source that read cleanly.
Result<Source> readSource(const Value& v) {
  Reader r(v, "V2CanonicalSource", {"sourceId", "name", "description", "icon", "category", "format", "content", "version"});
  Source s{r.text("sourceId"), r.text("name"), r.text("description", ""), r.text("icon", ""), r.text("category", ""),
           r.text("format", "markdown"), r.text("content", ""), r.integer("version", 1)};
  FG_WASM_CHECK(r.status());
  FG_WASM_CHECK(checkSlug(s.sourceId, "sourceId"));
  if (s.version < 1) return code("v2_canonical_version_invalid", "a version of at least 1");
  return s;
}

// A missing or unreadable version counts as 0. Sources start at 1, so upgrade sees such a record
// as older than any valid source.
int64_t versionOf(const Value& catalog) {
  const Value* t = json::get(catalog, "template");
  const Value* v = t ? json::get(*t, "version") : nullptr;
  auto n = v ? json::safeInteger(*v) : std::nullopt;
  return n.value_or(0);
}

}  // namespace

// The family's prefix and the slug make the id, with no profile in it: "daily" as a template is
// "note-builtin-daily".
Result<std::string> builtinId(const Family& f, std::string_view sourceId) {
  FG_WASM_CHECK(checkSlug(sourceId, "sourceId"));
  return std::string(f.idPrefix) + std::string(sourceId);
}

// Unlike the built-in's id, this one carries the profile, so each profile has its own reference to
// the same source: "daily" is "reference-template-daily" for "human" and
// "reference-template-6162-daily" for "ab".
Result<std::string> referenceId(const Family& f, std::string_view profileId, std::string_view sourceId) {
  FG_WASM_CHECK(checkSlug(sourceId, "sourceId"));
  if (profileId.empty()) return code("v2_canonical_profile_required");
  return "reference-" + std::string(f.name) + "-" + profilePart(profileId) + std::string(sourceId);
}

// Makes a profile's pointer to a built-in. The record's own id depends on the profile while fileId
// does not, so references of different profiles name one file id. A missing folder is stored as
// null.
Result<Value> reference(const Family& f, std::string_view profileId, std::string_view sourceId,
                        std::optional<std::string> folderId, std::string_view now, std::string_view name) {
  FG_WASM_TRY(id, referenceId(f, profileId, sourceId));
  FG_WASM_TRY(fileId, builtinId(f, sourceId));
  Value r = workspace::baseRecord(id, profileId, now);
  r.set("kind", Value(f.name == kTemplates.name ? "canonical" : "canonical-theme"));
  r.set("sourceId", Value(sourceId));
  r.set("fileId", Value(fileId));
  r.set("folderId", textOrNull(folderId));
  r.set("name", Value(name));
  return r;
}

// Reads the source, picks an owner and a system folder, has files::create make the file under the
// fixed id, then adds the source's details to the catalog. The result holds catalog and payloads
// together.
Result<Value> builtin(const Family& f, const Value& sourceValue, std::string_view now, std::string_view profileId) {
  FG_WASM_TRY(s, readSource(sourceValue));
  FG_WASM_TRY(id, builtinId(f, s.sourceId));
  std::string owner = profileId.empty() ? "ferngrove" : std::string(profileId);
  // Templates are filed by format and themes by category, where everything but "dark" goes to the
  // light folder.
  std::string folder = f.name == kTemplates.name
                           ? directories::systemFolderId(owner, templatesFolder(s.format))
                           : directories::systemFolderId(owner, s.category == "dark" ? "themes-dark" : "themes-light");
  Value input = Value::object();
  input.set("format", Value(f.name == kTemplates.name ? s.format : "theme"));
  input.set("title", Value(s.name));
  input.set("content", Value(s.content));
  input.set("profileId", Value(owner));
  input.set("folderId", Value(folder));
  input.set("oruAccess", Value(true));
  // Payload identities are fixed by the version, like the file's own.
  Value ids = Value::object();
  // Version 3 of "note-builtin-daily" gets the body id "payload-note-builtin-daily-v3", so a new
  // version never reuses the payload id of an earlier one.
  ids.set("body", Value("payload-" + id + "-v" + std::to_string(s.version)));
  FG_WASM_TRY(made, files::create(input, id, now, ids));
  Value info = Value::object();
  info.set("name", Value(s.name));
  info.set("description", Value(s.description));
  info.set("icon", Value(s.icon));
  info.set("category", Value(s.category));
  info.set("version", Value(s.version));
  info.set("sourceId", Value(s.sourceId));
  Value* catalog = json::findMutable(made, "catalog");
  // Themes keep their details under "template" too, which is why versionOf can read both families
  // from one place.
  catalog->set("template", std::move(info));
  catalog->set("system", Value(true));
  return made;
}

// Takes the stored catalog record, not the {catalog, payloads} pair that it returns. None means
// keep what is stored; an error means the source is bad or belongs to another built-in.
Result<std::optional<Value>> upgrade(const Family& f, const Value& existing, const Value& source, std::string_view now,
                                     std::string_view profileId) {
  FG_WASM_TRY(s, readSource(source));
  FG_WASM_TRY(id, builtinId(f, s.sourceId));
  if (workspace::idOf(existing) != id) return code("v2_canonical_identity_mismatch");
  // An equal version also stops here, so running the upgrade twice with one source does nothing
  // the second time.
  if (versionOf(existing) >= s.version) return std::optional<Value>();
  // A built-in the user changed is theirs now; a newer source leaves it be.
  if (textField(existing, "updatedAt") != textField(existing, "createdAt") && !workspace::flag(existing, "system"))
    return std::optional<Value>();
  FG_WASM_TRY(made, builtin(f, source, now, profileId.empty() ? textField(existing, "profileId") : profileId));
  // The first creation time is kept, so it can differ from updatedAt after an upgrade. The system
  // flag that builtin set stops the check above from taking that difference for a user's change.
  json::findMutable(made, "catalog")->set("createdAt", Value(textField(existing, "createdAt")));
  return std::optional<Value>(made);
}

std::string workflowFolderId(std::string_view profileId) { return directories::systemFolderId(profileId, "workflows"); }

// Both parts are slugs and no profile is involved: workflow "weekly" with slot "plan" gives
// "workflow-builtin-weekly-plan".
Result<std::string> workflowFileId(std::string_view workflowId, std::string_view slot) {
  FG_WASM_CHECK(checkSlug(workflowId, "workflowId"));
  FG_WASM_CHECK(checkSlug(slot, "slot"));
  return "workflow-builtin-" + std::string(workflowId) + "-" + std::string(slot);
}

Result<std::string> workflowReferenceId(std::string_view profileId, std::string_view workflowId) {
  FG_WASM_CHECK(checkSlug(workflowId, "workflowId"));
  if (profileId.empty()) return code("v2_canonical_profile_required");
  return "reference-workflow-" + profilePart(profileId) + std::string(workflowId);
}

Result<Value> workflowReference(std::string_view profileId, std::string_view workflowId,
                                std::optional<std::string> folderId, std::string_view now, std::string_view name) {
  FG_WASM_TRY(id, workflowReferenceId(profileId, workflowId));
  Value r = workspace::baseRecord(id, profileId, now);
  r.set("kind", Value("canonical-workflow"));
  r.set("sourceId", Value(workflowId));
  // Without a folder the reference goes to the profile's workflow folder, where the template and
  // theme references store null.
  r.set("folderId", folderId ? Value(*folderId) : Value(workflowFolderId(profileId)));
  r.set("name", Value(name));
  return r;
}

// Works out everything needed to install a workflow: the folder id, one file for each slot and the
// profile's reference. A null value means it is already there. The first bad file ends the call,
// so no partial plan comes back.
Result<Value> workflowProvision(std::string_view id, int64_t version, std::string_view name, const Value& definition,
                                const Value& filesIn, const Value& context, std::string_view now,
                                std::string_view profileId, const Value& existing) {
  if (!definition.is_object()) return code("v2_canonical_workflow_invalid", "the definition is an object");
  if (!filesIn.is_array()) return code("v2_canonical_workflow_invalid", "the files are a list");
  Reader ctx(context, "V2WorkflowReferenceContext", {"profileId", "folderId", "deviceId"});
  auto folderId = ctx.nullableText("folderId");
  FG_WASM_CHECK(ctx.status());
  // Already provisioned at this version or a newer one: nothing to write.
  if (existing.is_array())
    for (const Value& e : existing.as_array()) {
      const Value* w = json::get(e, "workflow");
      const Value* v = w ? json::get(*w, "version") : nullptr;
      // One existing file of this workflow at the version or above is enough. With a file at 3
      // stored, asking for 2 or 3 returns null and asking for 4 builds a full plan.
      if (w && textField(*w, "id") == id && v && json::safeInteger(*v).value_or(0) >= version) return Value();
    }
  Value records = Value::array();
  for (const Value& f : filesIn.as_array()) {
    Reader r(f, "V2WorkflowFile", {"slot", "format", "title", "content"});
    std::string slot = r.text("slot"), format = r.text("format", "markdown"), title = r.text("title", "");
    std::string content = r.text("content", "");
    FG_WASM_CHECK(r.status());
    FG_WASM_TRY(fileId, workflowFileId(id, slot));
    Value input = Value::object();
    input.set("format", Value(format));
    input.set("title", Value(title));
    input.set("content", Value(content));
    input.set("profileId", Value(profileId));
    input.set("folderId", Value(workflowFolderId(profileId)));
    Value ids = Value::object();
    ids.set("body", Value("payload-" + fileId + "-v" + std::to_string(version)));
    FG_WASM_TRY(made, files::create(input, fileId, now, ids));
    Value w = Value::object();
    w.set("id", Value(id));
    w.set("version", Value(version));
    w.set("slot", Value(slot));
    // This mark on the catalog is what the check for an existing version looks for on the next
    // call, so its field names must match the ones read there.
    json::findMutable(made, "catalog")->set("workflow", std::move(w));
    records.push(std::move(made));
  }
  FG_WASM_TRY(ref, workflowReference(profileId, id, folderId, now, name));
  // The definition is kept on the reference alone; the files carry only the workflow's id, version
  // and slot.
  ref.set("definition", definition);
  ref.set("version", Value(version));
  Value plan = Value::object();
  plan.set("folderId", Value(workflowFolderId(profileId)));
  plan.set("files", std::move(records));
  plan.set("reference", std::move(ref));
  return plan;
}

}  // namespace fg::store::canonical
