// Workspace folders in the projects directory: reading one manifest,
// listing, resolving a selector, inspecting the layout and repositories,
// and the crash-safe manifest write.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "ferngrove/project/manifest.hpp"
#include "ferngrove/project/workspace.hpp"
#include "ferngrove/project_native/error.hpp"

namespace ferngrove::project_native {

inline constexpr std::string_view kLayoutFolders[] = {"repos", "state", "runs", "artifacts", "cache", "staging"};
inline constexpr std::string_view kStagingPrefix = ".creating-";

struct ManagedWorkspace {
  std::filesystem::path path;  // as the caller gave it
  std::string folder;          // last component, lossy UTF-8
  project::WorkspaceManifest manifest;
};

struct WorkspaceListing {
  std::string folder;
  std::filesystem::path path;
  // The manifest, or why the folder holds no usable one.
  std::variant<project::WorkspaceManifest, std::string> manifest;
  const project::WorkspaceManifest* ok() const { return std::get_if<project::WorkspaceManifest>(&manifest); }
};

NativeResult<ManagedWorkspace> open_workspace(const std::filesystem::path& folder);
// Sorted by folder, bytewise; a missing directory lists as empty.
NativeResult<std::vector<WorkspaceListing>> list_workspaces(const std::filesystem::path& projects_dir);
// A "prj_" id, or a plain folder name.
NativeResult<ManagedWorkspace> find_workspace(const std::filesystem::path& projects_dir, std::string_view selector);
// The one workspace of a listing that holds the project, with the manifest
// the listing read; none when no folder holds it, an error when several do.
NativeResult<std::optional<ManagedWorkspace>> take_workspace(std::vector<WorkspaceListing> listings,
                                                             const project::ProjectId& id);
NativeResult<project::WorkspaceReport> inspect_workspace(const std::filesystem::path& folder);
project::RepositoryState repository_state(const std::filesystem::path& repository);

NativeStatus write_manifest(const std::filesystem::path& folder, const project::WorkspaceManifest& manifest);
void sync_dir(const std::filesystem::path& dir);

}  // namespace ferngrove::project_native
