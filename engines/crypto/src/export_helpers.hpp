// What every family's exports share: the (pointer, length) argument form
// and the answers of results that are bytes, texts, JSON or booleans.
#pragma once

#include <string>

#include "primitives.hpp"

#define IN(n) const uint8_t *n##_p, int32_t n##_l
#define ARG(n) (fg::wasm::Arg{n##_p, n##_l})

namespace fg::crypto::exports {

inline wasm::Ref bytesOut(Result<Bytes>&& r) {
  return wasm::answer(std::move(r), [](Bytes& b) { return wasm::bytesRef(b); });
}
inline wasm::Ref textOut(Result<Text>&& r) {
  return wasm::answer(std::move(r), [](Text& t) { return wasm::textRef(t); });
}
inline wasm::Ref jsonOut(Result<Text>&& r) {
  return wasm::answer(std::move(r), [](Text& t) { return wasm::jsonRef(t); });
}
inline wasm::Ref boolOut(Result<bool>&& r) {
  return wasm::answer(std::move(r), [](bool& b) { return wasm::boolRef(b); });
}

}  // namespace fg::crypto::exports
