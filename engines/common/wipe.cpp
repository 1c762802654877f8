// Kept apart from the host functions so the engines' rules, compiled
// natively for their unit tests, can use the wiping allocator too.
#include <cstring>

#include "boundary.hpp"

namespace fg::wasm {

void wipe(void* p, size_t n) {
  std::memset(p, 0, n);
  // The barrier makes the stores observable, so they are not dropped as dead.
  __asm__ __volatile__("" : : "r"(p) : "memory");
}

}  // namespace fg::wasm
