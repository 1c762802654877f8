// The render engine's boundary: arguments as (pointer, length) pairs, JSON
// arguments read into values, answers as JSON text, text, numbers or
// nothing (boundary.hpp has the calling convention).
#pragma once

#include <optional>
#include <string>

#include "base.hpp"

#define IN(n) const uint8_t *n##_p, int32_t n##_l
#define ARG(n) (fg::wasm::Arg{n##_p, n##_l})

namespace fg::render::exports {

using wasm::Ref;

// A JSON argument; an absent or empty one reads as null.
inline Result<Value> jsonArg(wasm::Arg a, std::string_view what) {
  if (!a.present() || a.text().empty()) return Value();
  auto v = json::parse(a.text());
  if (!v.ok()) return Err{std::string(what) + ": " + v.error()};
  return std::move(v.value());
}

inline Ref jsonTextOut(Result<Value>&& r) {
  return wasm::answer(std::move(r), [](Value& v) { return wasm::textRef(json::stringify(v)); });
}
inline Ref jsonTextOut(const Value& v) { return wasm::textRef(json::stringify(v)); }
inline Ref textOut(Result<std::string>&& r) {
  return wasm::answer(std::move(r), [](std::string& s) { return wasm::textRef(s); });
}
// A number, or nothing.
inline Ref numberOut(std::optional<double> n) {
  return n ? wasm::jsonRef(json::stringify(Value(*n))) : wasm::kUndefined;
}

#define JSON_ARG(var, arg, what)                                     \
  auto var##_j = fg::render::exports::jsonArg(ARG(arg), what);       \
  if (!var##_j.ok()) return fg::wasm::errorRef(var##_j.error());     \
  const fg::render::Value& var = var##_j.value()

}  // namespace fg::render::exports
