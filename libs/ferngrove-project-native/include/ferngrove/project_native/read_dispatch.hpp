// projects_read below the command: find the repository folder of a request,
// confine it, apply its .oru/policy.toml and run one of the seven reads.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "ferngrove/project/operations.hpp"
#include "ferngrove/project/policy.hpp"
#include "ferngrove/project/repository_read.hpp"
#include "ferngrove/project_native/error.hpp"
#include "ferngrove/project_native/workspace.hpp"

namespace ferngrove::project_native {

inline constexpr uint64_t kContractFileCeiling = 1048576;

// "files.list", "git.log", ... for the thirteen operation kinds.
std::string_view operation_name(project::OperationKind kind);

// A small repository-supplied text file; none when it does not exist.
// io("stat {label}"), containment("{label} must be a regular file, not a
// symlink"), invalid(label, "contract file exceeds 1 MiB"), io("read {label}")
// (also for a directory or FIFO, which are never waited on).
NativeResult<std::optional<std::string>> read_contract_file(const std::filesystem::path& path, std::string_view label);

// The repository's .oru/policy.toml, none without one.
NativeResult<std::optional<project::ProjectPolicy>> repository_policy(const std::filesystem::path& root);

// Validates the request, finds the workspace of its project and reads.
NativeResult<project::ProjectOperationResult> read_repository(const std::filesystem::path& projects_dir,
                                                              const project::RepositoryReadRequest& request);
// The read in a workspace already found, for a request that has passed
// validate().
NativeResult<project::ProjectOperationResult> read_repository(const ManagedWorkspace& workspace,
                                                              const project::RepositoryReadRequest& request);

}  // namespace ferngrove::project_native
