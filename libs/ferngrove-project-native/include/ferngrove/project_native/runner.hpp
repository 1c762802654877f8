// The supervised child-process runner behind every git invocation: its own
// session and process group, a scrubbed environment, no standard input,
// both output streams captured up to a cap on two reader threads, and a
// deadline enforced by killing the whole group.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ferngrove/project_native/error.hpp"

namespace ferngrove::project_native {

using EnvPairs = std::vector<std::pair<std::string, std::string>>;

struct CommandSpec {
  std::vector<std::string> argv;  // program first; never empty
  std::filesystem::path cwd;
  EnvPairs env;  // applied over the scrubbed environment, in order
  std::chrono::nanoseconds timeout{0};
  size_t output_cap = 0;  // per stream
};

// Shared between the caller and one run.
struct RunControl {
  std::atomic<int32_t> pgid{0};
  std::atomic<bool> killed{false};
  std::atomic<bool> timed_out{false};
};

struct CapturedStream {
  std::string bytes;
  uint64_t total_bytes = 0;
  bool truncated = false;
};

struct RunStatus {
  enum class Kind { Exited, TimedOut };
  Kind kind = Kind::Exited;
  int code = 0;  // Exited: 0..255, or -1 when a signal ended the child
  bool exited_with(int c) const { return kind == Kind::Exited && code == c; }
};

struct RunOutcome {
  CapturedStream stdout_;
  CapturedStream stderr_;
  RunStatus status;
};

// How long run() waits, after the final group kill, for the readers to see
// the end of their streams. A descendant that left the group can hold a pipe
// open for ever; the run does not wait for it.
inline constexpr std::chrono::milliseconds kReaderGrace{200};
inline constexpr std::chrono::milliseconds kPollInterval{25};

// PATH, HOME, TMPDIR (each only when set and valid UTF-8), LANG and LC_ALL
// "C.UTF-8", GIT_TERMINAL_PROMPT "0", GIT_OPTIONAL_LOCKS "0".
EnvPairs scrubbed_env();

// Blocks until the child is reaped and both captures are complete (or their
// grace has run out). A time-out is an outcome, not an error. Errors:
// invalid("argv", "executable \"git\" was not found on PATH"),
// io("spawn process"), io("wait for process"), io("start an output reader").
NativeResult<RunOutcome> run(const CommandSpec& spec, const std::shared_ptr<RunControl>& control);

// Reads fd to its end (or a read error, or stop_fd becoming readable, when
// what fd holds at that moment is still taken), keeping the first cap bytes
// and counting all. Closes fd.
CapturedStream drain(int fd, size_t cap, int stop_fd = -1);

}  // namespace ferngrove::project_native
