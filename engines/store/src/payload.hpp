// Sealed payloads: file bodies, media and history contents as they are
// stored and uploaded. XChaCha20-Poly1305 under the 32-byte account key,
// with the account, key generation and payload reference bound in as
// associated data, so a payload opens only as the payload it was sealed as.
//
// Single piece: nonce (24) | ciphertext and tag (n + 16); n + 40 bytes.
//
// Chunked: a 37-byte header, then the chunks, each sealed on its own (chunk
// plaintext + 16). Header: version 1 (1 byte), chunk size (u32, big-endian),
// plaintext length (u64, big-endian), base nonce (24). Chunk i uses the base
// nonce with its last 8 bytes xored with i, and its associated data adds the
// header, i and whether it is the last chunk, so chunks cannot be moved,
// dropped from the end or taken from another payload. A range read fetches
// and opens only the chunks that cover it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "boundary.hpp"
#include "record.hpp"

namespace fg::store::payload {

using wasm::Bytes;
using wasm::View;

inline constexpr size_t kKeyBytes = 32;
inline constexpr size_t kNonceBytes = 24;
inline constexpr size_t kTagBytes = 16;
inline constexpr size_t kSingleOverhead = kNonceBytes + kTagBytes;
inline constexpr size_t kHeaderBytes = 37;
inline constexpr uint64_t kMaxChunkSize = uint64_t(16) << 20;
inline constexpr uint64_t kDefaultChunkSize = uint64_t(1) << 20;
// What all sealed payloads of one record may add up to, each counted as its
// length plus the single-piece overhead.
inline constexpr uint64_t kRecordLimit = uint64_t(250) << 20;

// {id, byteLength, mediaType} as records carry it.
struct Ref {
  std::string id;
  uint64_t byteLength = 0;
  std::string mediaType;
};
Result<Ref> readRef(const Value& v);
Result<Ref> parseRef(std::string_view json);
Value refValue(const Ref& r);

// Who the payload belongs to; part of what every seal binds.
struct Binding {
  std::string_view accountId;
  double generation;
  const Ref& ref;
};

struct Layout {
  uint64_t chunkSize = 0;
  uint64_t chunkCount = 1;
  uint64_t plaintextLen = 0;
  uint64_t sealedLen = kHeaderBytes;
};
// The layout a sealer writes for n bytes and a requested chunk size: the
// chunk size is normalised to ceil(n / ceil(n / c)), so the chunks are as
// even as they can be and the header always satisfies the layout rule.
Result<Layout> layoutFor(uint64_t n, uint64_t requested);
Result<Layout> parseHeader(View header);
Value layoutValue(const Layout& l);

// "chunked" for payloads large enough to be read in ranges, else "single".
std::string_view modeFor(const Ref& ref);

// Sealed bytes are public: their buffer is not wiped.
Result<wasm::PublicBytes> seal(const Binding& b, View plaintext, View key);
Result<Bytes> open(const Binding& b, View sealed, View key);
Result<Bytes> sealChunked(const Binding& b, View plaintext, View key, uint64_t chunkSize);

struct ChunkSpan {
  uint64_t first = 0;
  uint64_t count = 0;
};
Result<ChunkSpan> spanForRange(const Layout& l, double start, double end);
struct SealedSpan {
  uint64_t start = 0;
  uint64_t end = 0;
};
Result<SealedSpan> spanForChunks(const Layout& l, double first, double count);

// Authenticates and opens chunks [first, first + count) given as their
// sealed bytes, back to back; answers their plaintext.
Result<Bytes> openChunks(const Binding& b, View header, double first, double count, View sealed, View key);
// Opens [start, end) of the plaintext from the sealed bytes of exactly the
// chunks spanForRange names.
Result<Bytes> openRange(const Binding& b, View header, double start, double end, View sealed, View key);

}  // namespace fg::store::payload
