// What every family's exports share: the (pointer, length) argument form,
// JSON arguments read into values, and the answers (JSON text, bytes, text,
// nothing).
#pragma once

#include <optional>
#include <string>

#include "boundary.hpp"
#include "record.hpp"

#define IN(n) const uint8_t *n##_p, int32_t n##_l
#define ARG(n) (fg::wasm::Arg{n##_p, n##_l})

namespace fg::store::exports {

using wasm::Arg;
using wasm::Ref;

// A JSON argument; an absent one reads as null.
inline Result<Value> jsonArg(Arg a, std::string_view what) {
  if (!a.present()) return Value();
  auto v = json::parse(a.text());
  if (!v.ok()) return Err{std::string(what) + ": " + v.error()};
  return std::move(v.value());
}

inline std::optional<std::string> optText(Arg a) {
  if (!a.present()) return std::nullopt;
  return std::string(a.text());
}

inline Ref jsonOut(Result<Value>&& r) {
  return wasm::answer(std::move(r), [](Value& v) { return wasm::textRef(json::stringify(v)); });
}
// An answer made of some of a JSON argument's records (a query's hits) is
// at most about as long as that argument's text: it is written into that
// much room, not measured in a walk of its own first.
inline Ref jsonOutWithin(Result<Value>&& r, Arg source) {
  size_t room = source.present() ? size_t(source.len) : 0;
  return wasm::answer(std::move(r), [room](Value& v) { return wasm::textRef(json::stringify(v, room)); });
}
inline Ref bytesOut(Result<wasm::Bytes>&& r) {
  return wasm::answer(std::move(r), [](wasm::Bytes& b) { return wasm::bytesRef(b); });
}
inline Ref bytesOut(Result<wasm::PublicBytes>&& r) {
  return wasm::answer(std::move(r), [](wasm::PublicBytes& b) { return wasm::bytesRef(b); });
}
inline Ref nothingOut(Status&& r) {
  return wasm::answer(std::move(r), [](std::monostate&) { return wasm::kUndefined; });
}
inline Ref textOut(Result<std::string>&& r) {
  return wasm::answer(std::move(r), [](std::string& s) { return wasm::textRef(s); });
}
// Text, or nothing when the operation had nothing to say.
inline Ref optTextOut(Result<std::optional<std::string>>&& r) {
  return wasm::answer(std::move(r), [](std::optional<std::string>& s) {
    return s ? wasm::textRef(*s) : wasm::kUndefined;
  });
}

// Reads the JSON arguments a call names, stopping at the first bad one.
#define JSON_ARG(var, arg, what)            \
  auto var##_j = jsonArg(ARG(arg), what);   \
  if (!var##_j.ok()) return fg::wasm::errorRef(var##_j.error()); \
  const Value& var = var##_j.value()

}  // namespace fg::store::exports
