// Creating a workspace: every folder and repository is built in a hidden
// staging folder that is moved under its final name only when complete.
#pragma once

#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ferngrove/project/forge.hpp"
#include "ferngrove/project/ids.hpp"
#include "ferngrove/project/plan.hpp"
#include "ferngrove/project_native/runner.hpp"
#include "ferngrove/project_native/workspace.hpp"

namespace ferngrove::project_native {

inline constexpr unsigned kInitTimeoutSeconds = 30;
inline constexpr unsigned kCloneTimeoutSeconds = 900;
inline constexpr size_t kGitStepCap = 65536;
inline constexpr unsigned kMaxFolderOrdinal = 99;

// The inline credential helper. git runs it through the shell with the
// action as $1. For "get" it reads the request and answers only when the
// protocol and host git asks for are the ones the credential was chosen
// for (FG_GIT_PROTOCOL, FG_GIT_HOST); the secret itself stays in the
// environment, never on a command line or in a file.
extern const std::string_view kCredentialHelper;

struct GitCredential {
  std::string origin;
  std::string username;  // "x-access-token"
  std::string token;     // secret

  static NativeResult<GitCredential> for_clone(const project::CloneCredential& credential);
};

// A fresh "prj_"/"rep_" id from a KSUID of now and the system's random source.
template <class Id>
Id mint_id();
extern template project::ProjectId mint_id<project::ProjectId>();
extern template project::RepositoryId mint_id<project::RepositoryId>();

// One git step: hardened argv, 64 KiB captures, a limit in whole seconds.
// invalid(step, "did not finish within {} seconds"), invalid(step,
// "failed: {git's standard error on one line, at most 300 bytes}").
NativeStatus run_git_step(const std::filesystem::path& cwd, std::span<const std::string> args, const EnvPairs& env,
                          unsigned timeout_seconds, std::string_view step);

// The clone's git arguments and environment for one repository (exposed for
// the tests: no secret may reach the arguments).
struct CloneCommand {
  std::vector<std::string> args;
  EnvPairs env;
};
CloneCommand clone_command(const project::CloneSeed& seed, const project::RepositoryAlias& alias,
                           const GitCredential* credential);

NativeResult<ManagedWorkspace> create_workspace(const std::filesystem::path& projects_dir,
                                                const project::CreateProjectPlan& plan, std::string_view created_at,
                                                const std::vector<GitCredential>& credentials);

}  // namespace ferngrove::project_native
