// Test-only module: the primitives under the engine, for published vectors.
#include <cstring>
#include <memory>
#include <vector>

#include "primitives.hpp"

using namespace fg::crypto;
using fg::wasm::Arg;
using fg::wasm::Ref;

#define IN(n) const uint8_t *n##_p, int32_t n##_l
#define ARG(n) (Arg{n##_p, n##_l})

FG_EXPORT("fg_init") int32_t fg_init() { return init() ? 1 : 0; }
FG_EXPORT("hkdf") Ref op_hkdf(IN(ikm), IN(salt), IN(info), uint32_t len) {
  return fg::wasm::bytesRef(hkdfSha256(ARG(ikm).bytes(), ARG(salt).bytes(), ARG(info).bytes(), len));
}
FG_EXPORT("argon2id") Ref op_argon2id(IN(pw), IN(salt), IN(secret), IN(ad), uint32_t m, uint32_t t, uint32_t p, uint32_t len) {
  auto r = argon2idUnbounded(ARG(pw).bytes(), ARG(salt).bytes(), ARG(secret).bytes(), ARG(ad).bytes(), m, t, p, len);
  if (!r.ok()) return fg::wasm::errorRef(r.error());
  return fg::wasm::bytesRef(r.value());
}
FG_EXPORT("x25519") Ref op_x25519(IN(sk), IN(pk)) {
  auto r = x25519(ARG(sk).bytes(), ARG(pk).bytes());
  if (!r.ok()) return fg::wasm::errorRef(r.error());
  return fg::wasm::bytesRef(r.value());
}

// The modules' own memcpy, memmove and memset (common/bulk_memory.c): `op`
// 0 copies, 1 moves, 2 fills with `value`, on a copy of `buf`, which comes
// back changed. The length is only known at run time, so each is a call.
FG_EXPORT("memoryOp") Ref op_memoryOp(IN(buf), uint32_t op, uint32_t dst, uint32_t src, uint32_t n, uint32_t value) {
  fg::wasm::Bytes b(ARG(buf).bytes().begin(), ARG(buf).bytes().end());
  if (size_t(dst) + n > b.size() || size_t(src) + n > b.size()) return fg::wasm::errorRef("out of range");
  if (op == 0) std::memcpy(b.data() + dst, b.data() + src, n);
  else if (op == 1) std::memmove(b.data() + dst, b.data() + src, n);
  else std::memset(b.data() + dst, int(value), n);
  return fg::wasm::bytesRef(b);
}

// Allocates and fills `mib` MiB blocks, at most `count` of them, keeping them
// all: enough of them runs the module's memory out mid-call.
FG_EXPORT("exhaust") Ref op_exhaust(uint32_t mib, uint32_t count) {
  std::vector<std::unique_ptr<uint8_t[]>> kept;
  for (uint32_t i = 0; i < count; ++i) {
    kept.emplace_back(new uint8_t[size_t(mib) << 20]);
    std::memset(kept.back().get(), 0x5a, size_t(mib) << 20);
  }
  return fg::wasm::jsonRef(std::to_string(kept.size()));
}
FG_EXPORT("trap") Ref op_trap() { __builtin_trap(); }
