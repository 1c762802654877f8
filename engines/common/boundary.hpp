// What every engine module shares at its edge with the script glue.
//
// Arguments arrive as (pointer, length) pairs in buffers the glue allocated
// with `fg_alloc`; results leave as references into the glue's table of
// script values, made by the host functions below. An operation returns the
// reference of its result, or the negated reference of an Error object.
//
// The stack is the glue's to clean: libsodium leaves some secrets on it (its
// ChaCha20 passes a final block shorter than 64 bytes through a stack buffer
// it never clears, so a 32-byte key that was opened stays there), and so may
// any other code. Every module exports `__stack_pointer`, and the built
// modules a low-water mark of it (`fg_stack_low`, scripts/stack-mark.mjs);
// after each call the glue puts the pointer back where the call found it (a
// host function that threw, or a trap, leaves it lowered) and zeroes the
// stack beneath it down to the mark, less the 128-byte red zone
// (glue/engine.ts), so no export needs a guard of its own and no call is too
// deep for the wipe. The suite checks that every byte a call changed there
// is zero afterwards.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#define FG_EXPORT(name) extern "C" __attribute__((export_name(name)))

namespace fg::wasm {

using Ref = int32_t;

// Fixed slots of the glue's reference table.
inline constexpr Ref kUndefined = 1;
inline constexpr Ref kNull = 2;
inline constexpr Ref kTrue = 3;
inline constexpr Ref kFalse = 4;

// Overwrites memory in a way the optimiser may not drop.
void wipe(void* p, size_t n);

// Allocator whose blocks are wiped before they go back to the heap, so key
// material and plaintexts do not linger in linear memory after a call.
template <class T>
struct WipingAllocator {
  using value_type = T;
  WipingAllocator() = default;
  template <class U>
  WipingAllocator(const WipingAllocator<U>&) {}
  T* allocate(size_t n) { return std::allocator<T>{}.allocate(n); }
  void deallocate(T* p, size_t n) {
    wipe(p, n * sizeof(T));
    std::allocator<T>{}.deallocate(p, n);
  }
  template <class U>
  bool operator==(const WipingAllocator<U>&) const { return true; }
};

using Bytes = std::vector<uint8_t, WipingAllocator<uint8_t>>;

// Allocator for results that are public and written in full by the call
// that makes them (sealed bytes): the buffer is neither zeroed first nor
// wiped after, two passes over every byte that protect nothing there.
template <class T>
struct FreshAllocator {
  using value_type = T;
  FreshAllocator() = default;
  template <class U>
  FreshAllocator(const FreshAllocator<U>&) {}
  T* allocate(size_t n) { return std::allocator<T>{}.allocate(n); }
  void deallocate(T* p, size_t n) { std::allocator<T>{}.deallocate(p, n); }
  template <class U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;  // default-initialised: no zeroing
  }
  template <class U, class... A>
  void construct(U* p, A&&... a) {
    ::new (static_cast<void*>(p)) U(std::forward<A>(a)...);
  }
  template <class U>
  bool operator==(const FreshAllocator<U>&) const { return true; }
};
using PublicBytes = std::vector<uint8_t, FreshAllocator<uint8_t>>;
using Text = std::basic_string<char, std::char_traits<char>, WipingAllocator<char>>;
using View = std::span<const uint8_t>;

// An argument as the glue passed it: a length of -1 means absent.
struct Arg {
  const uint8_t* ptr;
  int32_t len;
  bool present() const { return len >= 0; }
  View bytes() const { return present() ? View(ptr, size_t(len)) : View(); }
  std::string_view text() const {
    return present() ? std::string_view(reinterpret_cast<const char*>(ptr), size_t(len)) : std::string_view();
  }
};

// The failure half of an operation's result; its text is the Error's message.
struct Err {
  std::string message;
};

template <class T>
class Result {
 public:
  Result(T value) : value_(std::move(value)) {}
  Result(Err e) : error_(std::move(e.message)) {}
  bool ok() const { return value_.has_value(); }
  T& value() { return *value_; }
  const std::string& error() const { return error_; }

 private:
  std::optional<T> value_;
  std::string error_;
};

using Status = Result<std::monostate>;
inline Status okStatus() { return Status(std::monostate{}); }

#define FG_WASM_TRY(var, expr)                 \
  auto var##_r = (expr);                       \
  if (!var##_r.ok()) return Err{var##_r.error()}; \
  auto var = std::move(var##_r.value())

// The same for a step whose value nothing reads (a check, a Status): its
// failure is the caller's, its success is simply the next line.
#define FG_WASM_CHECK(expr)                                      \
  do {                                                           \
    auto fg_check_r_ = (expr);                                   \
    if (!fg_check_r_.ok()) return Err{fg_check_r_.error()};      \
  } while (0)

// Result references, made by the glue from bytes copied out at once.
Ref textRef(std::string_view utf8);
Ref bytesRef(View bytes);
Ref jsonRef(std::string_view json);
Ref errorRef(std::string_view message);
inline Ref boolRef(bool b) { return b ? kTrue : kFalse; }

template <class T, class F>
Ref answer(Result<T>&& r, F&& toRef) {
  if (!r.ok()) return errorRef(r.error());
  return toRef(r.value());
}

// A small JSON writer for results: objects of texts and numbers, enough for
// the engines' value shapes.
class JsonWriter {
 public:
  JsonWriter& begin();
  JsonWriter& end();
  JsonWriter& key(std::string_view k);
  JsonWriter& str(std::string_view v);
  JsonWriter& num(int64_t v);
  JsonWriter& raw(std::string_view v);
  JsonWriter& field(std::string_view k, std::string_view v) { return key(k).str(v); }
  JsonWriter& field(std::string_view k, int64_t v) { return key(k).num(v); }
  const Text& text() const { return out_; }

 private:
  void comma();
  Text out_;
  bool first_ = true;
};

}  // namespace fg::wasm
