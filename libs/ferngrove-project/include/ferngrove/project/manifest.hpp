// workspace.toml: the manifest at the root of every local project workspace.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ferngrove/project/error.hpp"
#include "ferngrove/project/ids.hpp"
#include "ferngrove/project/names.hpp"
#include "ferngrove/project/remote.hpp"
#include "ferngrove/support/json.hpp"

namespace ferngrove::project {

inline constexpr std::string_view kManifestDocument = "workspace.toml";
inline constexpr size_t kMaxManifestBytes = 262144;
inline constexpr uint32_t kManifestSchemaVersion = 1;
inline constexpr size_t kMaxWorkspaceRepositories = 64;

// The comment lines that open every rendered manifest (143 bytes).
inline constexpr std::string_view kManifestHeader =
    "# Managed by Ferngrove. This folder is the local copy of one Project.\n"
    "# The file holds no secrets; the Project in Ferngrove is authoritative.\n"
    "\n";

struct WorkspaceRepository {
  RepositoryId repository_id;
  // Also the repository's folder in the workspace.
  RepositoryAlias alias;
  std::optional<SanitizedRemote> origin;
  std::optional<BranchName> default_branch;

  bool operator==(const WorkspaceRepository&) const = default;
  support::json::Value to_json() const;
};

struct WorkspaceManifest {
  uint32_t schema_version = kManifestSchemaVersion;
  ProjectId project_id;
  std::string name;
  std::optional<std::string> purpose;
  // Supplied by the creator; never interpreted as a date.
  std::string created_at;
  std::vector<WorkspaceRepository> repository;

  // schema_version 1, no repositories, validated.
  static ProjectResult<WorkspaceManifest> create(ProjectId project_id, std::string name,
                                                 std::optional<std::string> purpose, std::string_view created_at);
  ProjectStatus validate() const;
  // Appends and validates the whole manifest; on failure the list is
  // exactly as before the call.
  ProjectStatus push_repository(WorkspaceRepository entry);
  // The first entry with this id, or nullptr.
  const WorkspaceRepository* find_repository(const RepositoryId& id) const;

  bool operator==(const WorkspaceManifest&) const = default;
  // The snake_case keys of the file in declaration order; purpose and an
  // empty repository list left out.
  support::json::Value to_json() const;
};

// The file's text into a validated manifest: size, syntax, version probe,
// version, full read (document order, unknown keys refused), checks.
ProjectResult<WorkspaceManifest> parse_workspace_manifest(std::string_view text);
// The header followed by the TOML text; validates first.
ProjectResult<std::string> render_workspace_manifest(const WorkspaceManifest& manifest);

}  // namespace ferngrove::project
