// The store engine's single operations and sealed payloads, as the glue
// calls them (see boundary.hpp for the calling convention).
#include <sodium.h>

#include "export_helpers.hpp"
#include "ids.hpp"
#include "payload.hpp"

using namespace fg::store;
using namespace fg::store::exports;
namespace pl = fg::store::payload;

// sodium_init gives 0 on the first success, 1 when the library is already set up and a negative
// number on failure. Both successes are answered as 1, so calling this again does no harm.
FG_EXPORT("fg_init") int32_t fg_init() { return sodium_init() >= 0 ? 1 : 0; }

// The trailing underscore keeps this C++ name apart from the createId it calls; the exported name
// has none.
FG_EXPORT("createId") Ref createId_() { return fg::wasm::textRef(createId()); }
FG_EXPORT("version") Ref version_() { return fg::wasm::textRef(kVersion); }

namespace {

// The reference and binding every payload call starts from.
#define BINDING(b)                                                 \
  auto b##_ref = pl::parseRef(ARG(reference).text());              \
  if (!b##_ref.ok()) return fg::wasm::errorRef(b##_ref.error());   \
  pl::Binding b{ARG(accountId).text(), generation, b##_ref.value()}

}  // namespace

FG_EXPORT("sealV2Payload")
Ref sealV2Payload(IN(accountId), double generation, IN(reference), IN(plaintext), IN(key)) {
  // BINDING declares b and returns from the function with the parse error when the reference
  // cannot be read, so seal is not reached without a parsed reference.
  BINDING(b);
  return bytesOut(pl::seal(b, ARG(plaintext).bytes(), ARG(key).bytes()));
}

FG_EXPORT("openV2Payload")
Ref openV2Payload(IN(accountId), double generation, IN(reference), IN(sealed), IN(key)) {
  BINDING(b);
  return bytesOut(pl::open(b, ARG(sealed).bytes(), ARG(key).bytes()));
}

FG_EXPORT("sealV2PayloadChunked")
Ref sealV2PayloadChunked(IN(accountId), double generation, IN(reference), IN(plaintext), IN(key), double chunkSize) {
  BINDING(b);
  // The negated comparison also refuses NaN, for which every ordering test is false. It must come
  // first, since converting a negative number to an unsigned one is undefined. The second test
  // refuses fractions: 4096.5 converts to 4096, which differs from 4096.5. Zero passes here and is
  // left to sealChunked.
  if (!(chunkSize >= 0) || chunkSize != double(uint64_t(chunkSize)))
    return fg::wasm::errorRef("v2_payload_invalid_chunk_size: a whole number of bytes");
  return bytesOut(pl::sealChunked(b, ARG(plaintext).bytes(), ARG(key).bytes(), uint64_t(chunkSize)));
}

FG_EXPORT("openV2PayloadRange")
Ref openV2PayloadRange(IN(accountId), double generation, IN(reference), IN(header), double start, double end,
                       IN(chunks), IN(key)) {
  BINDING(b);
  // The header and the chunks arrive as separate byte arrays, so a caller can hand in a part of a
  // sealed payload. The two span exports below work out which part a range needs.
  return bytesOut(pl::openRange(b, ARG(header).bytes(), start, end, ARG(chunks).bytes(), ARG(key).bytes()));
}

FG_EXPORT("openV2PayloadChunks")
Ref openV2PayloadChunks(IN(accountId), double generation, IN(reference), IN(header), double first, double count,
                        IN(chunks), IN(key)) {
  BINDING(b);
  return bytesOut(pl::openChunks(b, ARG(header).bytes(), first, count, ARG(chunks).bytes(), ARG(key).bytes()));
}

FG_EXPORT("v2ParseChunkedHeader") Ref v2ParseChunkedHeader(IN(header)) {
  auto l = pl::parseHeader(ARG(header).bytes());
  if (!l.ok()) return fg::wasm::errorRef(l.error());
  return jsonOut(pl::layoutValue(l.value()));
}

// First step of a partial read: turns a byte range of the plaintext into chunk numbers. Its
// firstChunk and chunkCount are what v2ChunkedSpanForChunks takes as first and count.
FG_EXPORT("v2ChunkedSpanForRange") Ref v2ChunkedSpanForRange(IN(header), double start, double end) {
  auto l = pl::parseHeader(ARG(header).bytes());
  if (!l.ok()) return fg::wasm::errorRef(l.error());
  auto s = pl::spanForRange(l.value(), start, end);
  if (!s.ok()) return fg::wasm::errorRef(s.error());
  Value v = Value::object();
  v.set("firstChunk", Value(s.value().first));
  v.set("chunkCount", Value(s.value().count));
  return jsonOut(std::move(v));
}

// Second step of a partial read: turns chunk numbers into the start and end of the sealed bytes
// that hold them.
FG_EXPORT("v2ChunkedSpanForChunks") Ref v2ChunkedSpanForChunks(IN(header), double first, double count) {
  auto l = pl::parseHeader(ARG(header).bytes());
  if (!l.ok()) return fg::wasm::errorRef(l.error());
  auto s = pl::spanForChunks(l.value(), first, count);
  if (!s.ok()) return fg::wasm::errorRef(s.error());
  Value v = Value::object();
  v.set("sealedStart", Value(s.value().start));
  v.set("sealedEnd", Value(s.value().end));
  return jsonOut(std::move(v));
}

FG_EXPORT("v2PayloadMode") Ref v2PayloadMode(IN(reference)) {
  auto r = pl::parseRef(ARG(reference).text());
  if (!r.ok()) return fg::wasm::errorRef(r.error());
  return fg::wasm::textRef(pl::modeFor(r.value()));
}

FG_EXPORT("v2DefaultChunkSize") Ref v2DefaultChunkSize() {
  // The decimal digits of a whole number are already valid JSON, so the number needs no Value
  // around it.
  return fg::wasm::jsonRef(std::to_string(pl::kDefaultChunkSize));
}
FG_EXPORT("v2ChunkedHeaderLength") Ref v2ChunkedHeaderLength() {
  return fg::wasm::jsonRef(std::to_string(pl::kHeaderBytes));
}
