// Running a script in the embedded interpreter: a fresh runtime for every
// run, with a step budget, a memory limit and a stack limit, so that no
// script can hold the thread, the heap or the stack of the page; the host
// side inside the interpreter (host.js) gives it `fg` and records what it
// asks for.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace fg::stream {

struct Limits {
  // Interrupt polls the interpreter may make (one about every 10,000 calls
  // and backward jumps): half a second of an endless loop, and some twenty
  // times what a script over 5,000 tasks and 2,000 notes takes. The steps
  // are the limit a script meets, the same on every machine.
  uint32_t polls = 1000;
  // The watchdog behind them, for work the steps do not count (a built-in
  // working long between two polls: errors made deep in a recursion, long
  // text operations).
  uint32_t seconds = 8;
  size_t memoryBytes = size_t(64) << 20;
  size_t stackBytes = size_t(256) << 10;
};

// The texts a stopped run ends with.
inline constexpr std::string_view kTooLong =
    "This script ran too long and was stopped. Look for a loop that never ends.";
inline constexpr std::string_view kTooDeep =
    "This script called functions too deeply and was stopped. Look for a function that calls itself without end.";
std::string tooMuchMemory(size_t limitBytes);

// The run's result as JSON text: {logs, mutations, error?, suspended?,
// pendingDecisions?}. `code` is the compiled script, `input` the snapshot
// and decisions as JSON text.
std::string run(std::string_view code, std::string_view input, const Limits& limits = {});

}  // namespace fg::stream
