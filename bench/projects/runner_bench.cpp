// Prints, for the runner, each measure beside its anchor or target:
//   overhead  median wall time of run("git --version") / bare posix_spawnp + waitpid
//   kill      time from the deadline to run() returning (target <= 50 ms)
//   memory    peak RSS growth while a child writes 1 GB with a 1 MiB cap
//             (target: 2 x cap + a few buffers)
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "ferngrove/project_native/git.hpp"
#include "ferngrove/project_native/runner.hpp"

// POSIX leaves this declaration to the program. The bare spawn passes it on, so its child inherits
// our environment.
extern char** environ;

using namespace ferngrove::project_native;
using Clock = std::chrono::steady_clock;

namespace {

// Takes a copy because it sorts. With an even count it picks the upper of the two middle values,
// index 30 of 60; the vector must not be empty.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

double bare_spawn(const std::vector<std::string>& args) {
  std::vector<std::string> a = args;
  std::vector<char*> argv;
  // argv points into the strings of the local copy, so that copy must stay unchanged until the
  // spawn. The null pointer added below ends the list.
  for (auto& s : a) argv.push_back(s.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // Output goes straight to /dev/null, so the anchor has no pipe to read and times little beyond
  // starting the child and waiting for it.
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  auto t0 = Clock::now();
  pid_t pid;
  posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
  int st;
  waitpid(pid, &st, 0);
  auto t1 = Clock::now();
  posix_spawn_file_actions_destroy(&fa);
  return std::chrono::duration<double, std::milli>(t1 - t0).count();
}

double runner_call(const std::vector<std::string>& args) {
  CommandSpec spec{args, "/", {}, std::chrono::seconds(30), 65536};
  auto t0 = Clock::now();
  auto r = run(spec, std::make_shared<RunControl>());
  auto t1 = Clock::now();
  // A failed run is only reported; its time is still returned and counts in the median.
  if (!r.ok()) std::fprintf(stderr, "run failed: %s\n", r.error().display().c_str());
  return std::chrono::duration<double, std::milli>(t1 - t0).count();
}

long status_kib(const char* key) {
  std::ifstream in("/proc/self/status");
  // Finds the line that starts with key and parses the number after it: stol skips the blanks and
  // stops at the unit, so "VmRSS:   5120 kB" gives 5120. Returns -1 if no line matches.
  for (std::string line; std::getline(in, line);)
    if (line.rfind(key, 0) == 0) return std::stol(line.substr(std::string(key).size()));
  return -1;
}

}  // namespace

int main() {
  std::vector<std::string> git = hardened_git_argv({"--version"});
  std::vector<double> bare, ours;
  for (int i = 0; i < 5; ++i) {  // warm the page cache for both
    bare_spawn(git);
    runner_call(git);
  }
  // The two calls alternate, so a change in machine load falls on both series rather than on one.
  for (int i = 0; i < 60; ++i) {
    bare.push_back(bare_spawn(git));
    ours.push_back(runner_call(git));
  }
  double b = median(bare), o = median(ours);
  std::printf("overhead: runner %.3f ms, bare spawn %.3f ms, ratio %.2f, difference %.3f ms per call\n", o, b, o / b,
              o - b);

  std::vector<double> late;
  for (int i = 0; i < 10; ++i) {
    auto timeout = std::chrono::milliseconds(100);
    // Both sleeps far outlast the 100 ms limit. The background one is a process of its own that
    // inherits the shell's output streams, so ending the shell alone would leave it running with
    // them open.
    CommandSpec spec{{"sh", "-c", "sleep 30 & sleep 30"}, "/", {}, timeout, 1024};
    auto t0 = Clock::now();
    auto r = run(spec, std::make_shared<RunControl>());
    auto t1 = Clock::now();
    if (!r.ok() || r->status.kind != RunStatus::Kind::TimedOut) std::fprintf(stderr, "no time-out\n");
    // Only the time past the deadline counts: a call that returns after 112 ms is 12 ms late.
    late.push_back(std::chrono::duration<double, std::milli>(t1 - t0 - timeout).count());
  }
  double k = median(late);
  // The verdict rests on the median; the worst value is printed but does not decide it.
  std::printf("kill: median %.1f ms after the deadline, worst %.1f ms (target <= 50 ms: %s)\n", k,
              *std::max_element(late.begin(), late.end()), k <= 50 ? "met" : "missed");

  const size_t cap = 1 << 20;
  // The baseline is read before the peak is reset. Without the reset, VmHWM could still hold a
  // higher peak from the earlier runs and overstate the growth.
  long before = status_kib("VmRSS:");
  { std::ofstream("/proc/self/clear_refs") << "5"; }  // resets VmHWM to the current RSS
  // The streams are flooded one after the other, stdout first, each far beyond the cap.
  CommandSpec flood{{"sh", "-c", "head -c 1000000000 /dev/zero; head -c 1000000000 /dev/zero >&2"}, "/", {},
                    std::chrono::seconds(120), cap};
  auto r = run(flood, std::make_shared<RunControl>());
  long peak = status_kib("VmHWM:");
  if (!r.ok() || r->stdout_.total_bytes != 1000000000ull) std::fprintf(stderr, "flood did not complete\n");
  // Both readings are in KiB: from 5120 to 7168 is a growth of 2.00 MiB.
  double growth = static_cast<double>(peak - before) / 1024.0;
  // One cap for each of the two streams plus half a MiB for buffers, 2.5 MiB with this cap.
  double target = 2.0 * cap / (1 << 20) + 0.5;
  std::printf("memory: peak RSS growth %.2f MiB for 1 GB on each stream with a 1 MiB cap (target %.2f MiB: %s)\n",
              growth, target, growth <= target ? "met" : "missed");
  return 0;
}
