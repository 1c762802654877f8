/*
 * Reads, checks and writes the workspace manifest, a TOML document naming a project and its
 * repositories. Parsing goes from text to table, then to a version probe, then to the full record,
 * and ends in validate. create, push_repository and render_workspace_manifest go through the same
 * validate, so they share one set of limits. The record shapes decide which keys are known and
 * required, and the switches in the readers depend on the order of their fields.
 */
#include "ferngrove/project/manifest.hpp"

#include <set>

#include "ferngrove/project/document.hpp"
#include "ferngrove/support/utf8.hpp"

namespace ferngrove::project {
namespace json = support::json;
using toml_doc::Failure;
using toml_doc::ReadStatus;

namespace {

// With both flags off, keys other than schema_version are passed over, so the probe also works on
// a manifest whose remaining keys are unknown here.
const toml_doc::RecordShape kProbeShape{"struct VersionProbe", {{"schema_version"}}, false, false};
// The order of the fields gives the case numbers in read_manifest. A false marks an optional key;
// a key not listed is an error.
const toml_doc::RecordShape kManifestShape{
    "struct WorkspaceManifest",
    {{"schema_version"}, {"project_id"}, {"name"}, {"purpose", false}, {"created_at"}, {"repository", false}},
    true,
    true};
const toml_doc::RecordShape kRepositoryShape{
    "struct WorkspaceRepository",
    {{"repository_id"}, {"alias"}, {"origin", false}, {"default_branch", false}},
    true,
    true};

// Keeps the reason alone; the failure's position does not reach the message.
ProjectError parse_error(const Failure& f) { return ProjectError::parse(kManifestDocument, f.reason); }

// Moves a read value into its slot, or passes the failure up and leaves the slot as it was. It
// lets each case of a field switch be a single return.
template <class T>
ReadStatus store(std::optional<T>& slot, toml_doc::Read<T> r) {
  if (!r.ok()) return support::Err{std::move(r).error()};
  slot = std::move(r).value();
  return support::ok_unit;
}

toml_doc::Read<WorkspaceRepository> read_repository(const toml::node& node) {
  std::optional<RepositoryId> id;
  std::optional<RepositoryAlias> alias;
  std::optional<SanitizedRemote> origin;
  std::optional<BranchName> branch;
  FG_CHECK(toml_doc::read_record(node, kRepositoryShape, [&](size_t i, const toml::node& v) -> ReadStatus {
    switch (i) {
      case 0: return store(id, toml_doc::read_parsed<RepositoryId>(v));
      case 1: return store(alias, toml_doc::read_parsed<RepositoryAlias>(v));
      case 2: return store(origin, toml_doc::read_parsed<SanitizedRemote>(v));
      default: return store(branch, toml_doc::read_parsed<BranchName>(v));
    }
  }));
  // id and alias can be dereferenced because read_record has already failed if either was absent.
  // origin and branch stay optional.
  return WorkspaceRepository{std::move(*id), std::move(*alias), std::move(origin), std::move(branch)};
}

toml_doc::Read<WorkspaceManifest> read_manifest(const toml::table& doc) {
  std::optional<uint32_t> version;
  std::optional<ProjectId> project_id;
  std::optional<std::string> name, purpose, created_at;
  std::optional<std::vector<WorkspaceRepository>> repos;
  FG_CHECK(toml_doc::read_record(doc, kManifestShape, [&](size_t i, const toml::node& v) -> ReadStatus {
    switch (i) {
      case 0: return store(version, toml_doc::read_u32(v));
      case 1: return store(project_id, toml_doc::read_parsed<ProjectId>(v));
      case 2: return store(name, toml_doc::read_string(v));
      case 3: return store(purpose, toml_doc::read_string(v));
      case 4: return store(created_at, toml_doc::read_string(v));
      default: return store(repos, toml_doc::read_array<WorkspaceRepository>(v, read_repository));
    }
  }));
  // The same holds for the four required fields here. A manifest without a repository key becomes
  // one with an empty list.
  WorkspaceManifest m{*version, std::move(*project_id), std::move(*name), std::move(purpose),
                      std::move(*created_at), repos ? std::move(*repos) : std::vector<WorkspaceRepository>{}};
  return m;
}

}  // namespace

support::json::Value WorkspaceRepository::to_json() const {
  json::Value o = json::Value::object();
  o.set("repository_id", repository_id.to_json());
  o.set("alias", alias.to_json());
  // An absent optional value leaves its key out, instead of writing null.
  if (origin) o.set("origin", origin->to_json());
  if (default_branch) o.set("default_branch", default_branch->to_json());
  return o;
}

support::json::Value WorkspaceManifest::to_json() const {
  json::Value o = json::Value::object();
  o.set("schema_version", json::Value(static_cast<uint64_t>(schema_version)));
  o.set("project_id", project_id.to_json());
  o.set("name", json::Value(name));
  if (purpose) o.set("purpose", json::Value(*purpose));
  o.set("created_at", json::Value(created_at));
  if (!repository.empty()) {
    json::Value arr = json::Value::array();
    for (const WorkspaceRepository& r : repository) arr.push(r.to_json());
    o.set("repository", std::move(arr));
  }
  return o;
}

// Starts with no repositories and the current schema version; nothing is returned unless it passes
// validate.
ProjectResult<WorkspaceManifest> WorkspaceManifest::create(ProjectId project_id, std::string name,
                                                           std::optional<std::string> purpose,
                                                           std::string_view created_at) {
  WorkspaceManifest m{kManifestSchemaVersion, std::move(project_id), std::move(name), std::move(purpose),
                      std::string(created_at), {}};
  FG_CHECK(m.validate());
  return m;
}

// Reports the first broken rule. The version is tested first, since the other limits are those of
// the supported version.
ProjectStatus WorkspaceManifest::validate() const {
  if (schema_version != kManifestSchemaVersion) {
    return support::Err{
        ProjectError::unsupported_schema(kManifestDocument, schema_version, kManifestSchemaVersion)};
  }
  FG_CHECK(bounded_opaque("workspace.name", name, 1, 128));
  // A name of one space has a valid length and no control character, so blankness needs its own
  // test.
  if (trim_unicode_white_space(name).empty()) {
    return support::Err{ProjectError::invalid("workspace.name", "must not be blank")};
  }
  // Purpose may be empty and may span lines, hence bounded_text and not bounded_opaque.
  if (purpose) FG_CHECK(bounded_text("workspace.purpose", *purpose, 0, 2048));
  // Tested as a short text without control characters; it is not parsed as a date.
  FG_CHECK(bounded_opaque("workspace.created_at", created_at, 1, 128));
  if (repository.size() > kMaxWorkspaceRepositories) {
    return support::Err{ProjectError::invalid(
        "workspace.repository",
        "at most " + std::to_string(kMaxWorkspaceRepositories) + " repositories are supported")};
  }
  std::set<std::string_view> ids, aliases;
  for (const WorkspaceRepository& r : repository) {
    // insert reports false in second when the value is already in the set, so the second of two
    // equal entries is the one that fails. Aliases get the same test because each names a folder.
    if (!ids.insert(r.repository_id.str()).second) {
      return support::Err{ProjectError::invalid("workspace.repository", "duplicate repository id " + r.repository_id.str())};
    }
    if (!aliases.insert(r.alias.str()).second) {
      return support::Err{
          ProjectError::invalid("workspace.repository", "two repositories share the folder " + r.alias.str())};
    }
  }
  return support::ok_unit;
}

// The entry is added first so that validate can judge the whole list, including its size and
// duplicates, and is taken out again on failure. A refused entry leaves the manifest unchanged.
ProjectStatus WorkspaceManifest::push_repository(WorkspaceRepository entry) {
  repository.push_back(std::move(entry));
  auto checked = validate();
  if (!checked.ok()) repository.pop_back();
  return checked;
}

// Gives null when no entry has the id. The pointer leads into the vector, so a later
// push_repository can invalidate it.
const WorkspaceRepository* WorkspaceManifest::find_repository(const RepositoryId& id) const {
  for (const WorkspaceRepository& r : repository) {
    if (r.repository_id == id) return &r;
  }
  return nullptr;
}

ProjectResult<WorkspaceManifest> parse_workspace_manifest(std::string_view text) {
  // Tested before parsing, so an oversized text costs no parser work.
  if (text.size() > kMaxManifestBytes) {
    return support::Err{
        ProjectError::invalid(kManifestDocument, "larger than " + std::to_string(kMaxManifestBytes) + " bytes")};
  }
  auto doc = toml_doc::parse(text);
  if (!doc.ok()) return support::Err{parse_error(doc.error())};

  // The version decides how the rest is read, so it is read on its own
  // first: a newer file is reported as such, not as a pile of unknown keys.
  std::optional<uint32_t> version;
  auto probe = toml_doc::read_record(doc.value(), kProbeShape, [&](size_t, const toml::node& v) -> ReadStatus {
    return store(version, toml_doc::read_u32(v));
  });
  if (!probe.ok()) return support::Err{parse_error(probe.error())};
  // version is set here because the probe requires the key: a manifest without schema_version has
  // already failed as a parse error.
  if (*version != kManifestSchemaVersion) {
    return support::Err{ProjectError::unsupported_schema(kManifestDocument, *version, kManifestSchemaVersion)};
  }

  // Reads the same table again, now with unknown keys refused and every field converted.
  auto manifest = read_manifest(doc.value());
  if (!manifest.ok()) return support::Err{parse_error(manifest.error())};
  FG_CHECK(manifest.value().validate());
  return std::move(manifest).value();
}

// Writes keys in a fixed order, so equal manifests give equal text. Nothing is rendered from a
// manifest that fails validate.
ProjectResult<std::string> render_workspace_manifest(const WorkspaceManifest& m) {
  FG_CHECK(m.validate());
  std::string out(kManifestHeader);
  bool writable = true;
  auto line = [&](std::string_view key, std::string_view value) {
    // validate counts bytes without checking the encoding, and quote_string copies high bytes as
    // they are, so this is where bad UTF-8 is noticed. The flag is remembered and turned into an
    // error once all lines are built.
    if (!support::utf8::valid(value)) writable = false;
    out.append(key).append(" = ").append(toml_doc::quote_string(value)).append("\n");
  };
  // Written without quotes because read_u32 accepts an integer and refuses a string.
  out += "schema_version = " + std::to_string(m.schema_version) + "\n";
  line("project_id", m.project_id.str());
  line("name", m.name);
  if (m.purpose) line("purpose", *m.purpose);
  line("created_at", m.created_at);
  // These tables must come after the top-level keys: in TOML a key that follows a [[repository]]
  // header belongs to that repository.
  for (const WorkspaceRepository& r : m.repository) {
    out += "\n[[repository]]\n";
    line("repository_id", r.repository_id.str());
    line("alias", r.alias.str());
    if (r.origin) line("origin", r.origin->str());
    if (r.default_branch) line("default_branch", r.default_branch->str());
  }
  // TOML strings are UTF-8; a text that is not could not be read back.
  if (!writable) return support::Err{ProjectError::canonical_serialization("a text value is not valid UTF-8")};
  return out;
}

}  // namespace ferngrove::project
