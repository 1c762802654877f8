// The runner against real children (/bin/sh): caps, time-outs, processes
// left behind, signals, the environment, and the git entry points.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "ferngrove/project_native/git.hpp"
#include "ferngrove/project_native/runner.hpp"

namespace fs = std::filesystem;
using namespace ferngrove::project_native;
using namespace std::chrono_literals;

namespace {

NativeResult<RunOutcome> sh(const std::string& script, std::chrono::nanoseconds timeout = 10s, size_t cap = 1 << 20,
                            EnvPairs env = {}) {
  CommandSpec spec{{"sh", "-c", script}, fs::temp_directory_path(), std::move(env), timeout, cap};
  return run(spec, std::make_shared<RunControl>());
}

struct TempDir {
  fs::path path;
  TempDir() {
    std::string t = (fs::temp_directory_path() / "fg-runner-XXXXXX").string();
    path = mkdtemp(t.data());
  }
  ~TempDir() { fs::remove_all(path); }
};

// A PATH holding only a fake git (a shell script), for the git entry points.
struct FakeGit {
  TempDir dir;
  std::string saved;
  explicit FakeGit(const std::string& body) {
    fs::path git = dir.path / "git";
    std::ofstream(git) << "#!/bin/sh\n" << body << "\n";
    fs::permissions(git, fs::perms::owner_all);
    saved = getenv("PATH") ? getenv("PATH") : "";
    setenv("PATH", (dir.path.string() + ":/usr/bin:/bin").c_str(), 1);
  }
  ~FakeGit() { setenv("PATH", saved.c_str(), 1); }
};

}  // namespace

TEST(Runner, CapKeepsThePrefixAndCountsEverything) {
  struct Case {
    const char* script;
    size_t cap;
    size_t kept;
    uint64_t total;
    bool truncated;
  } cases[] = {
      {"printf 0123456789", 10, 10, 10, false},
      {"printf 0123456789x", 10, 10, 11, true},
      {"printf ''", 10, 0, 0, false},
      {"printf abc", 0, 0, 3, true},
  };
  for (const auto& c : cases) {
    auto r = sh(c.script, 10s, c.cap);
    ASSERT_TRUE(r.ok()) << r.error().display();
    EXPECT_EQ(r->stdout_.bytes.size(), c.kept) << c.script;
    EXPECT_EQ(r->stdout_.total_bytes, c.total) << c.script;
    EXPECT_EQ(r->stdout_.truncated, c.truncated) << c.script;
    EXPECT_EQ(std::string(r->stdout_.bytes), std::string(c.script).substr(7, c.kept)) << c.script;
  }
}

TEST(Runner, FloodOnBothStreamsRunsToCompletion) {
  // 8 MiB on each stream, far past a 4 KiB cap and any pipe buffer.
  auto r = sh("head -c 8388608 /dev/zero; head -c 8388608 /dev/zero >&2; exit 3", 30s, 4096);
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r->status.exited_with(3));
  EXPECT_EQ(r->stdout_.total_bytes, 8388608u);
  EXPECT_EQ(r->stderr_.total_bytes, 8388608u);
  EXPECT_EQ(r->stdout_.bytes.size(), 4096u);
  EXPECT_TRUE(r->stderr_.truncated);
}

TEST(Runner, DeadlineKillsTheGroupAndKeepsEarlierOutput) {
  auto start = std::chrono::steady_clock::now();
  auto r = sh("echo before; echo err >&2; sleep 30 & sleep 30", 300ms);
  auto took = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->status.kind, RunStatus::Kind::TimedOut);
  EXPECT_EQ(r->stdout_.bytes, "before\n");
  EXPECT_EQ(r->stderr_.bytes, "err\n");
  EXPECT_LT(took, 10s);  // the sleepers would hold it for 30 s
}

TEST(Runner, BackgroundChildInTheGroupDoesNotHoldTheRun) {
  auto start = std::chrono::steady_clock::now();
  auto r = sh("sleep 30 & echo done; exit 7", 20s);
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r->status.exited_with(7));
  EXPECT_EQ(r->stdout_.bytes, "done\n");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);  // not the sleeper's 30 s
}

TEST(Runner, DescendantThatLeftTheGroupCannotBlockPastTheDeadline) {
  // setsid puts the sleeper out of reach of the group kill while it keeps
  // both pipes open; the run still ends shortly after its deadline.
  TempDir dir;
  fs::path pidfile = dir.path / "pid";
  auto start = std::chrono::steady_clock::now();
  auto r = sh("setsid sh -c 'echo $$ > " + pidfile.string() + "; exec sleep 30' & sleep 30", 1s);
  auto took = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->status.kind, RunStatus::Kind::TimedOut);
  // Without the reader grace this would wait for the 30 s sleeper.
  EXPECT_LT(took, 10s);
  pid_t escaped = 0;
  std::ifstream(pidfile) >> escaped;
  if (escaped > 0) ::kill(escaped, SIGKILL);
}

TEST(Runner, DrainGivenUpOnStillKeepsWhatTheStreamHolds) {
  // The run gives up on a stream before its reader first ran (a busy
  // machine): what the child wrote before it ended is in the pipe and is
  // kept, and a writer still holding the pipe open is not waited for.
  for (bool writer_open : {false, true}) {
    int data[2], stop[2];
    ASSERT_EQ(pipe(data), 0);
    ASSERT_EQ(pipe(stop), 0);
    ASSERT_EQ(write(data[1], "/repo\n", 6), 6);
    if (!writer_open) close(data[1]);
    ASSERT_EQ(write(stop[1], "x", 1), 1);
    CapturedStream c = drain(data[0], 4, stop[0]);
    EXPECT_EQ(c.bytes, "/rep") << writer_open;
    EXPECT_EQ(c.total_bytes, 6u) << writer_open;
    EXPECT_TRUE(c.truncated) << writer_open;
    if (writer_open) close(data[1]);
    close(stop[0]);
    close(stop[1]);
  }
}

TEST(Runner, SignalNotOursIsExitMinusOne) {
  auto r = sh("kill -TERM $$");
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r->status.exited_with(-1));
  auto ok = sh("exit 0");
  ASSERT_TRUE(ok.ok());
  EXPECT_TRUE(ok->status.exited_with(0));
}

TEST(Runner, ChildHasNoStandardInputAndItsOwnSession) {
  // Field 6 of /proc/PID/stat is the session id.
  auto r = sh("cat; echo \"[$(cut -d' ' -f6 /proc/$$/stat)] [$$]\"");
  ASSERT_TRUE(r.ok());
  std::string pid_text = r->stdout_.bytes.substr(r->stdout_.bytes.rfind('[') + 1);
  pid_text = pid_text.substr(0, pid_text.find(']'));
  EXPECT_EQ(r->stdout_.bytes, "[" + pid_text + "] [" + pid_text + "]\n");
}

TEST(Runner, EnvironmentIsScrubbed) {
  setenv("GIT_DIR", "/somewhere", 1);
  setenv("http_proxy", "http://proxy.invalid", 1);
  setenv("TMPDIR", "/tmp", 1);
  auto r = sh("env | sort", 10s, 1 << 20, {{"LANG", "C"}, {"EXTRA", "1"}});
  unsetenv("GIT_DIR");
  unsetenv("http_proxy");
  ASSERT_TRUE(r.ok());
  std::string expected;
  const char* home = getenv("HOME");
  std::vector<std::string> lines = {"EXTRA=1", "GIT_OPTIONAL_LOCKS=0", "GIT_TERMINAL_PROMPT=0", "LANG=C",
                                    "LC_ALL=C.UTF-8", "TMPDIR=/tmp"};
  if (home) lines.push_back("HOME=" + std::string(home));
  if (const char* path = getenv("PATH")) lines.push_back("PATH=" + std::string(path));
  // sh itself adds PWD (and may add SHLVL, _): drop what the shell made.
  std::string out;
  std::istringstream in(r->stdout_.bytes);
  std::vector<std::string> got;
  for (std::string line; std::getline(in, line);)
    if (!line.starts_with("PWD=") && !line.starts_with("SHLVL=") && !line.starts_with("_=") &&
        !line.starts_with("OLDPWD="))
      got.push_back(line);
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(got, lines);
}

TEST(Runner, PathThatIsNotUtf8IsNotPassed) {
  std::string saved = getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin";
  setenv("PATH", "/usr/bin:/bin:/x\xff", 1);
  auto env = scrubbed_env();
  setenv("PATH", saved.c_str(), 1);
  for (const auto& [n, v] : env) EXPECT_NE(n, "PATH");
}

TEST(Runner, MissingProgramAndWorkingDirectory) {
  CommandSpec spec{{"no-such-program-fg"}, "/", {}, 5s, 10};
  auto r = run(spec, std::make_shared<RunControl>());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().display(), "invalid argv: executable \"no-such-program-fg\" was not found on PATH");
  FakeGit none("exit 0");
  setenv("PATH", none.dir.path.c_str(), 1);
  fs::remove(none.dir.path / "git");
  auto g = run_git("/", std::vector<std::string>{"status"}, 10);
  ASSERT_FALSE(g.ok());
  EXPECT_EQ(g.error().display(), "invalid argv: executable \"git\" was not found on PATH");
  CommandSpec nodir{{"sh", "-c", "true"}, "/no/such/dir/fg", {}, 5s, 10};
  EXPECT_FALSE(run(nodir, std::make_shared<RunControl>()).ok());
}

TEST(Runner, ControlRecordsTheRun) {
  auto control = std::make_shared<RunControl>();
  CommandSpec spec{{"sh", "-c", "sleep 5"}, "/", {}, 100ms, 10};
  auto r = run(spec, control);
  ASSERT_TRUE(r.ok());
  EXPECT_GT(control->pgid.load(), 0);
  EXPECT_TRUE(control->killed.load());
  EXPECT_TRUE(control->timed_out.load());
}

TEST(Git, HardenedPrefix) {
  EXPECT_EQ(hardened_git_argv({"status", "--porcelain"}),
            (std::vector<std::string>{"git", "--no-pager", "-c", "core.fsmonitor=false", "-c", "color.ui=false", "-c",
                                      "log.showSignature=false", "status", "--porcelain"}));
}

TEST(Git, QueryTrimsAndRefusesWhatIsNotAnAnswer) {
  using K = GitQuery::Kind;
  struct Case {
    const char* body;
    std::optional<std::string> answer;
    K kind;
  } cases[] = {
      {"printf '  main \\n'", "main", K::Answered},
      {"printf ' \\n\\t'", std::nullopt, K::Refused},
      {"echo main; exit 1", std::nullopt, K::Refused},
      {"printf 'ma\\377in'", std::nullopt, K::Refused},
      // The hardened prefix reaches git: its eighth argument is the caller's first.
      {"shift 7; echo \"$1-$2\"", "rev-parse---show-toplevel", K::Answered},
      // Ended by a signal: no verdict of git's, whatever it printed first.
      {"echo main; kill -KILL $$", std::nullopt, K::NotRun},
  };
  std::array<std::string_view, 2> args{"rev-parse", "--show-toplevel"};
  for (const auto& c : cases) {
    FakeGit git(c.body);
    EXPECT_EQ(git_query("/", args), c.answer) << c.body;
    EXPECT_EQ(git_query_outcome("/", args).kind, c.kind) << c.body;
  }
  // No git at all.
  TempDir empty;
  std::string saved = getenv("PATH") ? getenv("PATH") : "";
  setenv("PATH", empty.path.c_str(), 1);
  GitQuery none = git_query_outcome("/", args);
  setenv("PATH", saved.c_str(), 1);
  EXPECT_EQ(none.kind, K::NotRun);
}

TEST(Git, ExpectSuccessTexts) {
  auto outcome = [](RunStatus::Kind kind, int code, std::string err) {
    RunOutcome o;
    o.status = {kind, code};
    o.stderr_.bytes = std::move(err);
    return o;
  };
  EXPECT_TRUE(expect_success(outcome(RunStatus::Kind::Exited, 0, "noise"), "git.status").ok());
  EXPECT_EQ(expect_success(outcome(RunStatus::Kind::TimedOut, 0, ""), "git.log").error().display(),
            "invalid git.log: git did not finish within the floor's time budget");
  EXPECT_EQ(expect_success(outcome(RunStatus::Kind::Exited, 128, "fatal: not a git repository (or any)"), "git.diff")
                .error()
                .display(),
            "invalid git: the project is not a git repository");
  // 300 bytes of stderr framed by white space: the first 200 of the trimmed
  // text, cut before a two-byte character that would straddle the limit.
  std::string long_err = "\n  " + std::string(199, 'a') + "\xc3\xa9" + std::string(99, 'b') + " \n";
  EXPECT_EQ(expect_success(outcome(RunStatus::Kind::Exited, 1, long_err), "git.log").error().display(),
            "invalid git.log: git failed: " + std::string(199, 'a'));
  EXPECT_EQ(expect_success(outcome(RunStatus::Kind::Exited, -1, "bad \xff"), "git.status").error().display(),
            "invalid git.status: git failed: bad \xef\xbf\xbd");
}
