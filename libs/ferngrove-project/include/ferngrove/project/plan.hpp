// Creating a project: the request the front end sends and the plan of what
// will be created, shown to the user before anything happens on disk.
#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "ferngrove/project/error.hpp"
#include "ferngrove/project/names.hpp"
#include "ferngrove/project/remote.hpp"
#include "ferngrove/support/json.hpp"

namespace ferngrove::project {

inline constexpr size_t kMaxPlanRepositories = 64;

struct CloneSeed {
  SanitizedRemote remote;
  std::optional<BranchName> branch;  // none: the remote's default branch
  bool operator==(const CloneSeed&) const = default;
};
struct EmptySeed {
  BranchName branch;
  bool operator==(const EmptySeed&) const = default;
};
// How a repository's content arrives. JSON tagged by "kind": "clone" or "empty".
using RepositorySeed = std::variant<CloneSeed, EmptySeed>;
support::json::Value seed_to_json(const RepositorySeed& seed);

struct PlannedRepository {
  RepositoryAlias alias;
  RepositorySeed seed;
  bool operator==(const PlannedRepository&) const = default;
  support::json::Value to_json() const;
};

struct CreateProjectPlan {
  std::string name;
  std::optional<std::string> purpose;
  std::optional<WorkspaceFolderName> folder;
  std::vector<PlannedRepository> repositories;

  ProjectStatus validate() const;
  // The requested folder, else derived from the name.
  WorkspaceFolderName folder_name() const;
  support::json::Value to_json() const;
  bool operator==(const CreateProjectPlan&) const = default;
};

struct CreateProjectRequest {
  std::string name;
  std::optional<std::string> purpose;
  std::optional<std::string> folder;
  std::optional<std::string> clone;
  std::optional<std::string> branch;
  std::optional<std::string> repo;
  bool no_repo = false;  // JSON key "noRepo"

  // An object with the keys above (null counts as absent for the texts,
  // other keys refused), or an array of the values in that order.
  static support::Result<CreateProjectRequest> from_json(const support::json::Value& v);
  // The command argument "request".
  static support::Result<CreateProjectRequest> from_command(const support::json::Value& args,
                                                            std::string_view command);

  // Folder, then branch, then remote, then alias, then the plan's checks.
  ProjectResult<CreateProjectPlan> into_plan() &&;
};



}  // namespace ferngrove::project
