// sbrk for the engine modules, in place of wasi-libc's, which grows the
// memory by exactly what malloc asks for: dlmalloc extends its top by 64 KiB
// at a time, so an answer of a few MiB grew the memory about a hundred
// times. Each growth is a call into the runtime, and where JavaScriptCore
// could not give the memory its guarded 4 GiB reservation (it keeps only a
// handful of those per process, and a window holds several engines and
// their workers) each growth moves the whole memory into a new, larger
// allocation: importing a month of 2,000 events took over a second there.
// Here the memory grows by at least half its size (at most 64 MiB at a
// time) and the break moves inside what was grown; when that much cannot be
// had (near the module's maximum), by exactly what was asked, as before.
//
// The break is the memory's end until this function grows it, and again
// whenever the memory's size is not what this function left it at, so
// nothing is handed out twice whoever else grows the memory.
#include <errno.h>
#include <stdint.h>
#include <stdlib.h>

#define PAGE_BYTES 65536u
#define MAX_STEP_PAGES 1024u

static uintptr_t brk_at;
static uintptr_t grown_to;

void* sbrk(intptr_t increment) {
  uintptr_t end = __builtin_wasm_memory_size(0) * PAGE_BYTES;
  if (end != grown_to) brk_at = grown_to = end;
  if (increment == 0) return (void*)brk_at;
  // As wasi-libc's: whole pages only, and linear memory never shrinks.
  if (increment < 0 || (uintptr_t)increment % PAGE_BYTES != 0) abort();
  uintptr_t old = brk_at;
  uintptr_t room = end - brk_at;
  if ((uintptr_t)increment > room) {
    uintptr_t need = ((uintptr_t)increment - room) / PAGE_BYTES;
    uintptr_t more = end / PAGE_BYTES / 2;
    if (more > MAX_STEP_PAGES) more = MAX_STEP_PAGES;
    if (more < need || __builtin_wasm_memory_grow(0, more) == SIZE_MAX) {
      if (__builtin_wasm_memory_grow(0, need) == SIZE_MAX) {
        errno = ENOMEM;
        return (void*)-1;
      }
      more = need;
    }
    grown_to = end + more * PAGE_BYTES;
  }
  brk_at = old + (uintptr_t)increment;
  return (void*)old;
}
