// memcpy, memmove and memset for the engine modules, on WebAssembly's bulk
// memory instructions (memory.copy, memory.fill), which the runtimes carry
// out as one native copy or fill. Debian's wasi-libc is built without bulk
// memory, so its versions are loops in wasm, about three times slower for a
// 1 KiB copy under V8 and JavaScriptCore: Argon2id copies three such blocks
// for each of its 196,608 blocks at 64 MiB / 3 passes, and every wipe of a
// large buffer (libsodium's clearing of Argon2id's memory, the wiping
// allocator, the glue's argument buffers, 16 MiB for a 16 MiB payload) ran at
// loop speed. Linked into every module as objects, so these definitions are
// taken instead of libc's.
//
// Only this file and Argon2id's block filling (which touches no errno) are
// compiled with -mbulk-memory: with that feature clang 14 lowers the C
// library's thread-local errno to a TLS access that wasi-libc (built without
// it) does not provide, so the rest of the code keeps the default features.
// Short lengths stay inline loops: each memory.copy or memory.fill is a call
// into the runtime, which costs more than copying a few bytes.
#include <stddef.h>

#if !defined(__wasm_bulk_memory__)
#error "compile with -mbulk-memory"
#endif

enum { kInlineBytes = 32 };

void* memcpy(void* restrict dest, const void* restrict src, size_t n) {
  if (n > kInlineBytes) return __builtin_memcpy(dest, src, n);
  unsigned char* d = dest;
  const unsigned char* s = src;
  while (n--) *d++ = *s++;
  return dest;
}

void* memmove(void* dest, const void* src, size_t n) {
  if (n > kInlineBytes) return __builtin_memmove(dest, src, n);
  unsigned char* d = dest;
  const unsigned char* s = src;
  if (d < s) {
    while (n--) *d++ = *s++;
  } else {
    while (n--) d[n] = s[n];
  }
  return dest;
}

void* memset(void* dest, int c, size_t n) {
  if (n > kInlineBytes) return __builtin_memset(dest, c, n);
  unsigned char* d = dest;
  while (n--) *d++ = (unsigned char)c;
  return dest;
}
