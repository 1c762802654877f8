// Where project workspaces live (one local root per service environment),
// and the records that describe a workspace to the front end.
#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "ferngrove/project/error.hpp"
#include "ferngrove/project/ids.hpp"
#include "ferngrove/project/names.hpp"
#include "ferngrove/support/json.hpp"

namespace ferngrove::project {

// Hosts of the production service (its API host and the service's second
// host): an https endpoint on one of them, without a port, is production.
inline constexpr std::array<std::string_view, 2> kProductionApiHosts = {"api.ferngrove.app", "ferngrove.app"};
inline constexpr size_t kMaxEnvironmentSlugBytes = 100;

class OruEnvironment {
 public:
  static OruEnvironment production() { return OruEnvironment(std::nullopt); }
  // Field "api endpoint" for every failure.
  static ProjectResult<OruEnvironment> for_api_endpoint(std::string_view endpoint);

  bool is_production() const { return !slug_; }
  // The slug of a named environment; empty for production.
  const std::string& slug() const;
  // "production", or the slug.
  std::string display() const { return slug_ ? *slug_ : "production"; }
  bool operator==(const OruEnvironment&) const = default;

 private:
  explicit OruEnvironment(std::optional<std::string> slug) : slug_(std::move(slug)) {}
  std::optional<std::string> slug_;
};

struct OruFsRoot {
  std::filesystem::path root;
  OruEnvironment environment;

  // home/.oru/fs, or home/.oru/envs/{slug}/fs. Nothing is created.
  static ProjectResult<OruFsRoot> for_environment(const std::filesystem::path& home, OruEnvironment environment);
  static ProjectResult<OruFsRoot> for_api_endpoint(const std::filesystem::path& home, std::string_view endpoint);
  std::filesystem::path projects_dir() const { return root / "projects"; }
};

// What inspecting a workspace found at a repository's folder. JSON tagged by
// "kind": "ready" (with "branch" when there is one), "missing",
// "notADirectory", "notAGitRepository", "unreadable".
struct RepositoryState {
  enum class Kind { Ready, Missing, NotADirectory, NotAGitRepository, Unreadable };
  Kind kind = Kind::Missing;
  std::optional<std::string> branch;  // Ready only
  support::json::Value to_json() const;
  bool operator==(const RepositoryState&) const = default;
};

struct RepositoryReport {
  RepositoryId repository_id;
  RepositoryAlias alias;
  RepositoryState state;
  support::json::Value to_json() const;
};

enum class WorkspaceIssueCode { LayoutMissing, UnlistedRepository };
std::string_view wire_name(WorkspaceIssueCode code);  // "layout_missing", "unlisted_repository"

struct WorkspaceIssue {
  WorkspaceIssueCode code;
  std::string message;
  support::json::Value to_json() const;
};

// The result of projects_inspect.
struct WorkspaceReport {
  ProjectId project_id;
  std::string name;
  std::string folder;
  std::vector<RepositoryReport> repositories;
  std::vector<WorkspaceIssue> issues;
  support::json::Value to_json() const;
};

// What projects_reveal opens. JSON tagged by "kind": "oruFolder",
// "projects", or "project" with the string "selector".
struct RevealTarget {
  enum class Kind { OruFolder, Projects, Project };
  Kind kind = Kind::Projects;
  std::string selector;  // Project only; taken unchanged

  static support::Result<RevealTarget> from_json(const support::json::Value& v);
  // The command argument "target".
  static support::Result<RevealTarget> from_command(const support::json::Value& args, std::string_view command);
  bool operator==(const RevealTarget&) const = default;
};

// The result of projects_reveal: the folder that was opened.
struct Revealed {
  std::filesystem::path path;
  support::json::Value to_json() const;
};

}  // namespace ferngrove::project
