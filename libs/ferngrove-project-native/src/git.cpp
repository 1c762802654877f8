/*
 * Builds git command lines with a fixed protective prefix, runs them and sorts their results.
 * Short questions go through git_query_outcome, which reduces a run to a trimmed answer, a refusal
 * or no run at all. Longer reads go through run_git, which hands back the raw outcome for
 * expect_success to turn into a status.
 */
#include "ferngrove/project_native/git.hpp"

#include "ferngrove/project/names.hpp"
#include "ferngrove/project_native/fs_ops.hpp"
#include "ferngrove/support/utf8.hpp"

namespace ferngrove::project_native {
namespace {

// These are global git options, so they must precede the subcommand. Each -c overrides the
// repository's own configuration: no file monitor hook is started, no colour codes mix with parsed
// output and log does not call a signature checker.
constexpr std::string_view kPrefix[] = {"git", "--no-pager", "-c", "core.fsmonitor=false", "-c",
                                        "color.ui=false", "-c", "log.showSignature=false"};

}  // namespace

std::vector<std::string> hardened_git_argv(std::span<const std::string> args) {
  std::vector<std::string> out(std::begin(kPrefix), std::end(kPrefix));
  out.insert(out.end(), args.begin(), args.end());
  return out;
}

// The strings are copied into a vector first because the other overload takes a span, which needs
// storage that outlives the call.
std::vector<std::string> hardened_git_argv(std::initializer_list<std::string_view> args) {
  std::vector<std::string> owned(args.begin(), args.end());
  return hardened_git_argv(std::span<const std::string>(owned));
}

// Exit code 0 is not enough for an answer: output that is blank or not valid UTF-8 is Refused too.
// "main\n" becomes Answered with "main", while a lone "\n" is Refused.
GitQuery git_query_outcome(const std::filesystem::path& cwd, std::span<const std::string_view> args) {
  using Kind = GitQuery::Kind;
  std::vector<std::string> owned(args.begin(), args.end());
  CommandSpec spec{hardened_git_argv(std::span<const std::string>(owned)), cwd, {}, kGitQueryTimeout, kGitQueryCap};
  auto outcome = run(spec, std::make_shared<RunControl>());
  // A signal's end (code -1) is not git's verdict: git reports its own
  // failures with an exit code.
  if (!outcome.ok() || outcome->status.kind == RunStatus::Kind::TimedOut || outcome->status.code < 0)
    return {Kind::NotRun, {}};
  if (outcome->status.code != 0) return {Kind::Refused, {}};
  const std::string& text = outcome->stdout_.bytes;
  if (!support::utf8::valid(text)) return {Kind::Refused, {}};
  std::string_view trimmed = project::trim_unicode_white_space(text);
  if (trimmed.empty()) return {Kind::Refused, {}};
  return {Kind::Answered, std::string(trimmed)};
}

// Folds NotRun and Refused into nullopt; code that must tell a failed start from git's own refusal
// needs git_query_outcome.
std::optional<std::string> git_query(const std::filesystem::path& cwd, std::span<const std::string_view> args) {
  GitQuery q = git_query_outcome(cwd, args);
  if (q.kind != GitQuery::Kind::Answered) return std::nullopt;
  return std::move(q.answer);
}

// A nonzero exit is still a successful result here, so the caller has to check the status before
// using the output.
NativeResult<RunOutcome> run_git(const std::filesystem::path& cwd, std::span<const std::string> args, size_t cap) {
  CommandSpec spec{hardened_git_argv(args), cwd, {}, kGitReadTimeout, cap};
  return run(spec, std::make_shared<RunControl>());
}

// A timeout is tested first and is an error whatever the code holds. Other failures quote git's
// stderr, trimmed and cut to 200 bytes at a character boundary.
NativeStatus expect_success(const RunOutcome& outcome, std::string_view operation) {
  if (outcome.status.kind == RunStatus::Kind::TimedOut)
    return support::Err{NativeError::invalid(operation, "git did not finish within the floor's time budget")};
  if (outcome.status.code == 0) return support::ok_unit;
  std::string text = support::utf8::lossy(outcome.stderr_.bytes);
  if (text.find("not a git repository") != std::string::npos)
    return support::Err{NativeError::invalid("git", "the project is not a git repository")};
  auto [cut, truncated] = truncate_utf8(project::trim_unicode_white_space(text), 200);
  (void)truncated;
  return support::Err{NativeError::invalid(operation, "git failed: " + cut)};
}

}  // namespace ferngrove::project_native
