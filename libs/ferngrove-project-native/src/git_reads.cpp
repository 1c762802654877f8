/*
 * Answers status, log and diff requests by running git inside one repository folder and parsing
 * its output. Each request builds its arguments, goes through run_confined, has its exit checked
 * and then has the captured bytes turned into a result. Status and log use NUL-separated records,
 * so odd characters in file names cannot break the parsing; diff text is returned as one window.
 * Limits apply both to the capture and to the result, and either one sets truncated. Log pages are
 * chained by a cursor made of a commit hash and a skip count.
 */
#include "ferngrove/project_native/git_reads.hpp"

#include <algorithm>
#include <charconv>

#include "ferngrove/project_native/file_reads.hpp"
#include "ferngrove/project_native/fs_ops.hpp"
#include "ferngrove/project_native/git.hpp"
#include "ferngrove/project_native/runner.hpp"
#include "ferngrove/support/utf8.hpp"

namespace ferngrove::project_native {
namespace {

namespace utf8 = support::utf8;

// git looks for a repository upwards from its working directory; a
// repository folder that lost its .git would otherwise answer with the
// enclosing repository (a home folder under version control, say). The
// ceiling stops the search at the repository folder itself.
NativeResult<RunOutcome> run_confined(const ContainedRoot& root, const std::vector<std::string>& args, size_t cap) {
  CommandSpec spec{hardened_git_argv(args), root.root(),
                   {{"GIT_CEILING_DIRECTORIES", root.root().parent_path().string()}}, kGitReadTimeout, cap};
  return run(spec, std::make_shared<RunControl>());
}

// NUL-separated records. When the capture was cut, the bytes after the last
// NUL are a partial record and are dropped.
std::vector<std::string> records(const CapturedStream& out) {
  std::string_view bytes = out.bytes;
  if (out.truncated) {
    size_t last = bytes.rfind('\0');
    // The final NUL is kept, so a cut "a\0b" is read as "a\0". With no NUL at all, the whole
    // capture is one partial record and nothing remains.
    bytes = last == std::string_view::npos ? std::string_view() : bytes.substr(0, last + 1);
  }
  std::vector<std::string> recs;
  size_t pos = 0;
  for (;;) {
    size_t nul = bytes.find('\0', pos);
    if (nul == std::string_view::npos) {
      // Output ending in NUL yields an empty last record: "a\0b\0" gives "a", "b" and "". Callers
      // have to skip it.
      recs.push_back(utf8::lossy(bytes.substr(pos)));
      break;
    }
    recs.push_back(utf8::lossy(bytes.substr(pos, nul - pos)));
    pos = nul + 1;
  }
  return recs;
}

// Splits at single blanks into at most n fields; the last keeps its blanks.
std::vector<std::string_view> fields(std::string_view s, size_t n) {
  std::vector<std::string_view> out;
  while (out.size() + 1 < n) {
    size_t sp = s.find(' ');
    if (sp == std::string_view::npos) break;
    out.push_back(s.substr(0, sp));
    s.remove_prefix(sp + 1);
  }
  out.push_back(s);
  return out;
}

// Accepts full lowercase SHA-1 or SHA-256 names. Since such a string cannot start with a dash, a
// cursor that passes cannot be taken for a git option.
bool is_commit_hash(std::string_view s) {
  return (s.size() == 40 || s.size() == 64) &&
         std::all_of(s.begin(), s.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

struct LogCursor {
  std::string tip;
  uint64_t skip = 0;
};

// Reads "<hash>" or "<hash>+<count>"; without a plus, skip stays 0. An empty count, a sign or a
// number too large for 64 bits rejects the whole cursor.
std::optional<LogCursor> parse_log_cursor(std::string_view text) {
  size_t plus = text.find('+');
  LogCursor c;
  c.tip = std::string(text.substr(0, plus));
  if (!is_commit_hash(c.tip)) return std::nullopt;
  if (plus != std::string_view::npos) {
    std::string_view n = text.substr(plus + 1);
    if (n.empty() || !std::all_of(n.begin(), n.end(), [](char ch) { return ch >= '0' && ch <= '9'; })) return std::nullopt;
    auto [p, ec] = std::from_chars(n.data(), n.data() + n.size(), c.skip);
    if (ec != std::errc() || p != n.data() + n.size()) return std::nullopt;
  }
  return c;
}

std::string trim_breaks(std::string s) {
  size_t a = s.find_first_not_of("\r\n");
  if (a == std::string::npos) return "";
  size_t b = s.find_last_not_of("\r\n");
  return s.substr(a, b - a + 1);
}

}  // namespace

// Works on decoded characters because C1 controls such as U+0085 take two bytes, and their second
// byte value also occurs inside ordinary characters. Tabs and line breaks are dropped as well, so
// "a\tb" becomes "ab".
std::string sanitize_controls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    size_t start = i;
    char32_t c = utf8::decode(text, i);
    if (c <= 0x1F || (c >= 0x7F && c <= 0x9F)) continue;
    out.append(text.substr(start, i - start));
  }
  return out;
}

// Branch headers and file entries arrive in the same record stream and are told apart by their
// first characters. Paths with a component that has_invisible_component rejects, or that
// RelativeProjectPath cannot parse, are left out silently.
NativeResult<project::GitStatusResult> git_status(const ContainedRoot& root, const project::GitStatusRequest& request) {
  std::vector<std::string> args{"status", "--porcelain=v2", "--branch", "-z",
                                request.include_untracked ? "--untracked-files=all" : "--untracked-files=no"};
  FG_TRY(RunOutcome outcome, run_confined(root, args, kGitCaptureCap));
  FG_CHECK(expect_success(outcome, "git.status"));
  project::GitStatusResult result;
  // A cut capture may have lost entries as well as the partial record.
  result.truncated = outcome.stdout_.truncated;
  std::vector<std::string> recs = records(outcome.stdout_);
  for (size_t i = 0; i < recs.size(); ++i) {
    const std::string& r = recs[i];
    std::optional<std::string> path;
    std::string status;
    if (r.empty()) continue;
    if (r.size() >= 14 && r.starts_with("# branch.head ")) {
      result.branch = r.substr(14);
      continue;
    }
    if (r.size() == 1 || r[0] == '#' || r.starts_with("! ")) continue;
    if (r.starts_with("? ")) {
      status = "??";
      path = r.substr(2);
    } else if (r.starts_with("1 ")) {
      // An ordinary change has eight fields before the path, so the ninth takes the remainder,
      // blanks included. The second field is the two-letter status.
      auto f = fields(r, 9);
      if (f.size() < 9) continue;
      status = std::string(f[1]);
      path = std::string(f[8]);
    } else if (r.starts_with("2 ")) {
      // The index moves before the field check so that a skipped rename also consumes its source
      // path. Otherwise a source file named "? x" would be read as an untracked entry.
      if (i + 1 < recs.size()) ++i;  // the source path, a record of its own
      auto f = fields(r, 10);
      if (f.size() < 10) continue;
      status = std::string(f[1]);
      path = std::string(f[9]);
    } else {
      continue;
    }
    if (has_invisible_component(*path)) continue;
    auto parsed = project::RelativeProjectPath::parse(*path);
    if (!parsed.ok()) continue;
    // Tested after the filters, so hitting the limit means another listable entry exists; a list
    // that exactly fills the limit is not marked truncated here.
    if (result.entries.size() >= kStatusEntries) {
      result.truncated = true;
      break;
    }
    result.entries.push_back({std::move(parsed).value(), std::move(status)});
  }
  return result;
}

// Asks for one commit more than the limit, which shows whether another page exists without a
// second run. Each record holds hash, author date and subject, separated by the byte 0x1F.
NativeResult<project::GitLogResult> git_log(const ContainedRoot& root, const project::GitLogRequest& request) {
  std::optional<LogCursor> cursor;
  if (request.cursor) {
    cursor = parse_log_cursor(*request.cursor);
    if (!cursor) {
      return support::Err{
          NativeError::invalid("git_log.cursor", "cursor is not a commit hash previously returned by git.log")};
    }
  }
  std::vector<std::string> args{"log", "-z", "--format=%H%x1f%aI%x1f%s", "-n", std::to_string(uint64_t{request.limit} + 1)};
  if (cursor) {
    if (cursor->skip) args.push_back("--skip=" + std::to_string(cursor->skip));
    args.push_back(cursor->tip);
  }
  // Ends the revision arguments, so git does not try to read the hash as a file name.
  args.push_back("--");
  FG_TRY(RunOutcome outcome, run_confined(root, args, kGitCaptureCap));
  // These messages are checked before expect_success, which would report them as plain git
  // failures. A repository without commits is an empty log, not an error.
  if (outcome.status.kind == RunStatus::Kind::Exited && outcome.status.code != 0) {
    std::string err = utf8::lossy(outcome.stderr_.bytes);
    if (err.find("does not have any commits yet") != std::string::npos ||
        err.find("bad default revision") != std::string::npos) {
      return project::GitLogResult{};
    }
    if (err.find("unknown revision") != std::string::npos || err.find("bad revision") != std::string::npos || err.find("bad object") != std::string::npos) {
      return support::Err{NativeError::invalid("git_log.cursor", "cursor does not name a commit in this repository")};
    }
  }
  FG_CHECK(expect_success(outcome, "git.log"));
  project::GitLogResult result;
  bool cut = outcome.stdout_.truncated;
  for (std::string& raw : records(outcome.stdout_)) {
    // A line break left before the hash would make the hash check reject the record.
    std::string rec = trim_breaks(std::move(raw));
    size_t a = rec.find('\x1f');
    if (a == std::string::npos) continue;
    size_t b = rec.find('\x1f', a + 1);
    if (b == std::string::npos) continue;
    std::string commit = rec.substr(0, a);
    if (!is_commit_hash(commit)) continue;
    // The subject is the last field, so a further 0x1F inside it does not shift the others, and
    // sanitizing removes it. Controls go before the cut so that they do not use up the byte limit.
    std::string summary = truncate_utf8(sanitize_controls(std::string_view(rec).substr(b + 1)), kSummaryBytes).first;
    result.entries.push_back({std::move(commit), std::move(summary), rec.substr(a + 1, b - a - 1)});
  }
  if (result.entries.empty()) return result;
  // Later pages keep the first page's tip, so commits added meanwhile do not shift the count. With
  // a limit of 20, the first page ends in "<tip>+20" and the second in "<tip>+40".
  std::string tip = cursor ? cursor->tip : result.entries.front().commit;
  uint64_t skip = cursor ? cursor->skip : 0;
  if (result.entries.size() > request.limit || cut) {
    // The extra commit is dropped before the count is taken, so the next page starts with it.
    // After a cut capture with 5 whole records, the skip grows by 5.
    if (result.entries.size() > request.limit) result.entries.resize(request.limit);
    result.truncated = true;
    result.next_cursor = tip + "+" + std::to_string(skip + result.entries.size());
  }
  return result;
}

// External diff programs and text converters are switched off, so repository settings cannot start
// them or alter the diff text.
NativeResult<project::TextResult> git_diff(const ContainedRoot& root, const project::GitDiffRequest& request) {
  for (const auto& p : request.paths) {
    if (has_invisible_component(p.str())) return support::Err{NativeError::denied("git.diff", ".git is not diffable")};
  }
  // Requested paths are names, not pathspec patterns.
  std::vector<std::string> args{"--literal-pathspecs", "diff", "--no-ext-diff", "--no-textconv", "--no-color"};
  if (request.staged) args.push_back("--cached");
  if (!request.paths.empty()) {
    // After the separator, a path that begins with a dash is still a path. An empty list adds no
    // path filter and diffs everything.
    args.push_back("--");
    for (const auto& p : request.paths) args.push_back(p.str());
  }
  size_t window = std::min<size_t>(request.max_bytes, kDiffWindowBytes);
  // One byte beyond the window is captured so that overflow can be seen: a diff that exactly fills
  // the window is whole, one byte more is truncated.
  FG_TRY(RunOutcome outcome, run_confined(root, args, window + 1));
  // Outside a work tree git diff words it with a capital letter.
  if (outcome.status.kind == RunStatus::Kind::Exited && outcome.status.code != 0 &&
      outcome.stderr_.bytes.find("Not a git repository") != std::string::npos) {
    return support::Err{NativeError::invalid("git", "the project is not a git repository")};
  }
  FG_CHECK(expect_success(outcome, "git.diff"));
  std::string text = utf8::lossy(outcome.stdout_.bytes);
  // The cut follows the lossy conversion because a replacement character can be longer than the
  // bytes it stands for.
  auto [cut, truncated] = truncate_utf8(text, window);
  size_t before = cut.size();
  auto [fitted, pos] = fit_wire_budget(std::move(cut), before);
  (void)pos;
  project::TextResult result;
  // Any of three steps may have shortened the text: the window, the capture or the wire budget,
  // the last seen by comparing sizes.
  result.truncated = truncated || outcome.stdout_.truncated || fitted.size() != before;
  result.text = std::move(fitted);
  result.original_bytes = outcome.stdout_.total_bytes;
  return result;
}

}  // namespace ferngrove::project_native
