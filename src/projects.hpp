// Project workspaces: the command rows, and what every project command
// shares (the error object, the local file root, the "is it here" test).
// Their errors are objects with `code` and `message`.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "command.hpp"
#include "ferngrove/project/error.hpp"
#include "ferngrove/project/forge.hpp"
#include "ferngrove/project/workspace.hpp"
#include "ferngrove/project_native/error.hpp"

namespace ferngrove_lib {

std::span<const Command> projects_commands();

namespace projects {

struct ProjectsError {
  std::string_view code;  // "projects_failed", "projects_invalid", ...
  std::string message;
  std::optional<std::string> origin;
  std::vector<ferngrove::project::ForgeCandidate> candidates;

  static ProjectsError failed(std::string message) { return {"projects_failed", std::move(message), {}, {}}; }
  static ProjectsError from(const ferngrove::project::ProjectError& e);
  static ProjectsError from(const ferngrove::project_native::NativeError& e);
  static ProjectsError from(const ferngrove::project::ForgeChoiceError& e);
  // Keys in sorted order: candidates (when any), code, message, origin (when set).
  Json to_json() const;
};

template <class T>
using ProjectsResult = Result<T, ProjectsError>;

// The local file root for the service endpoint, under the user's home.
ProjectsResult<ferngrove::project::OruFsRoot> oru_root(std::string_view api_base);
// Whether a workspace here holds the project id (false when the projects
// directory cannot be read at all).
ProjectsResult<bool> holds_project(const std::filesystem::path& projects_dir, std::string_view project_id);

}  // namespace projects
}  // namespace ferngrove_lib
