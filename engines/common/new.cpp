// The allocation functions every module links in place of libc++'s. Built
// without exceptions, libc++'s `operator new` answers null when memory
// cannot grow, and the code that asked writes through it: into the
// module's own data at address 0 and on, so the call and every later one
// went wrong. Here a failed allocation tells the glue, which ends the call
// and discards the instance; the nothrow forms answer null as they should.
#include <cstdint>
#include <cstdlib>
#include <new>

extern "C" __attribute__((import_module("fg_host"), import_name("exhausted"))) void fg_host_exhausted(size_t n);

namespace {

[[noreturn]] void exhausted(size_t n) {
  fg_host_exhausted(n);
  __builtin_trap();
}

void* allocate(size_t n) {
  void* p = std::malloc(n ? n : 1);
  if (!p) exhausted(n);
  return p;
}

void* allocateAligned(size_t n, std::align_val_t a) {
  size_t align = size_t(a) < sizeof(void*) ? sizeof(void*) : size_t(a);
  void* p = nullptr;
  if (posix_memalign(&p, align, n ? n : 1) != 0) return nullptr;
  return p;
}

}  // namespace

void* operator new(size_t n) { return allocate(n); }
void* operator new[](size_t n) { return allocate(n); }
void* operator new(size_t n, const std::nothrow_t&) noexcept { return std::malloc(n ? n : 1); }
void* operator new[](size_t n, const std::nothrow_t&) noexcept { return std::malloc(n ? n : 1); }
void* operator new(size_t n, std::align_val_t a) {
  void* p = allocateAligned(n, a);
  if (!p) exhausted(n);
  return p;
}
void* operator new[](size_t n, std::align_val_t a) { return operator new(n, a); }
void* operator new(size_t n, std::align_val_t a, const std::nothrow_t&) noexcept { return allocateAligned(n, a); }
void* operator new[](size_t n, std::align_val_t a, const std::nothrow_t&) noexcept { return allocateAligned(n, a); }

void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
