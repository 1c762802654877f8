// A value or an error, for boundaries where exceptions must not cross.
// g++ 12 in C++20 mode has no std::expected; this is the small subset we use.
#pragma once

#include <cassert>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace ferngrove::support {

template <class E>
struct Err {
  E error;
};
template <class E>
Err(E) -> Err<E>;
inline Err<std::string> err(std::string text) { return {std::move(text)}; }

template <class T, class E = std::string>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  template <class E2>
    requires std::is_constructible_v<E, E2>
  Result(Err<E2> e) : v_(std::in_place_index<1>, E(std::move(e.error))) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { assert(ok()); return std::get<0>(v_); }
  const T& value() const& { assert(ok()); return std::get<0>(v_); }
  T&& value() && { assert(ok()); return std::get<0>(std::move(v_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  E& error() & { assert(!ok()); return std::get<1>(v_); }
  const E& error() const& { assert(!ok()); return std::get<1>(v_); }
  E&& error() && { assert(!ok()); return std::get<1>(std::move(v_)); }

 private:
  std::variant<T, E> v_;
};

// Success with no value.
struct Unit {
  bool operator==(const Unit&) const = default;
};
template <class E = std::string>
using Status = Result<Unit, E>;
inline constexpr Unit ok_unit{};

}  // namespace ferngrove::support

// FG_TRY(decl, expr): evaluate expr (a Result); on error return its error
// from the enclosing function, else bind the value to decl.
#define FG_CAT_(a, b) a##b
#define FG_CAT(a, b) FG_CAT_(a, b)
#define FG_TRY(decl, expr) FG_TRY_(FG_CAT(fg_try_, __LINE__), decl, expr)
#define FG_TRY_(tmp, decl, expr)                                  \
  auto tmp = (expr);                                              \
  if (!tmp.ok()) return ::ferngrove::support::Err{std::move(tmp).error()}; \
  decl = std::move(tmp).value()
// FG_CHECK(expr): expr is a Status; on error return it.
#define FG_CHECK(expr) FG_CHECK_(FG_CAT(fg_chk_, __LINE__), expr)
#define FG_CHECK_(tmp, expr)                                      \
  do {                                                            \
    auto tmp = (expr);                                            \
    if (!tmp.ok()) return ::ferngrove::support::Err{std::move(tmp).error()}; \
  } while (0)
