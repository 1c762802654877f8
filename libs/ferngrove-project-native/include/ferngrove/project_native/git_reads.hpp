// git.status, git.log and git.diff: one hardened git child each, confined to
// the repository's own folder.
#pragma once

#include <string>
#include <string_view>

#include "ferngrove/project/operations.hpp"
#include "ferngrove/project_native/containment.hpp"
#include "ferngrove/project_native/error.hpp"

namespace ferngrove::project_native {

inline constexpr size_t kGitCaptureCap = 2097152;
inline constexpr size_t kStatusEntries = 1000;
inline constexpr size_t kSummaryBytes = 512;
inline constexpr size_t kDiffWindowBytes = 917504;

NativeResult<project::GitStatusResult> git_status(const ContainedRoot& root, const project::GitStatusRequest& request);
// Pages are cut from the history of one fixed tip: the cursor is
// "<tip hash>+<commits already returned>", so a page never skips or repeats
// a commit, merges included. A bare hash starts at that commit.
NativeResult<project::GitLogResult> git_log(const ContainedRoot& root, const project::GitLogRequest& request);
NativeResult<project::TextResult> git_diff(const ContainedRoot& root, const project::GitDiffRequest& request);

// The text without C0, DEL and C1 control characters.
std::string sanitize_controls(std::string_view text);

}  // namespace ferngrove::project_native
