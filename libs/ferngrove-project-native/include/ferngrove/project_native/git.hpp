// git through the runner: the fixed safety prefix, the short query, the
// repository read, and the check of a read's outcome.
#pragma once

#include <array>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ferngrove/project_native/runner.hpp"

namespace ferngrove::project_native {

inline constexpr std::chrono::seconds kGitQueryTimeout{15};
inline constexpr size_t kGitQueryCap = 65536;
inline constexpr std::chrono::seconds kGitReadTimeout{30};

// "git", "--no-pager", "-c", "core.fsmonitor=false", "-c", "color.ui=false",
// "-c", "log.showSignature=false", then args unchanged.
std::vector<std::string> hardened_git_argv(std::span<const std::string> args);
std::vector<std::string> hardened_git_argv(std::initializer_list<std::string_view> args);

// What a short query came to. Answered: git exited 0 with a non-empty UTF-8
// answer (trimmed). Refused: git ran to its end and gave no answer (a
// non-zero exit, or nothing usable). NotRun: there is no verdict of git's
// at all: it could not be started, a signal ended it, or it ran out of time.
struct GitQuery {
  enum class Kind { Answered, Refused, NotRun };
  Kind kind = Kind::NotRun;
  std::string answer;  // Answered only
};
GitQuery git_query_outcome(const std::filesystem::path& cwd, std::span<const std::string_view> args);
template <size_t N>
GitQuery git_query_outcome(const std::filesystem::path& cwd, const std::array<std::string_view, N>& args) {
  return git_query_outcome(cwd, std::span<const std::string_view>(args));
}

// The answer of a short query, or none for any other outcome.
std::optional<std::string> git_query(const std::filesystem::path& cwd, std::span<const std::string_view> args);
template <size_t N>
std::optional<std::string> git_query(const std::filesystem::path& cwd, const std::array<std::string_view, N>& args) {
  return git_query(cwd, std::span<const std::string_view>(args));
}

// A repository read: 30 s, cap per stream given by the caller.
NativeResult<RunOutcome> run_git(const std::filesystem::path& cwd, std::span<const std::string> args, size_t cap);

// Success for exit 0; else invalid(operation, "git did not finish within
// the floor's time budget"), invalid("git", "the project is not a git
// repository"), or invalid(operation, "git failed: {stderr cut to 200 bytes}").
NativeStatus expect_success(const RunOutcome& outcome, std::string_view operation);

}  // namespace ferngrove::project_native
