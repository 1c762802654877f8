/*
 * Seals and opens payloads with XChaCha20-Poly1305, whole or in chunks. Both forms run checkCall
 * first and feed the same binding fields to the cipher under different labels, so neither form
 * opens as the other. The chunked form works from a Layout: layoutFor makes it for sealing,
 * parseHeader rebuilds it from the header for reading, and chunkPlainLen, chunkNonce and chunkAd
 * derive each chunk's size, nonce and associated data from it. A range read goes through
 * spanForRange and spanForChunks to openRun, which decrypts. No state is kept between calls.
 */
#include "payload.hpp"

#include <sodium.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace fg::store::payload {
namespace {

// Both labels are authenticated with every seal, so a changed label leaves payloads already sealed
// under it unopenable.
constexpr std::string_view kLabelSingle = "ferngrove-v2-payload-v1";
constexpr std::string_view kLabelChunked = "ferngrove-v2-payload-chunked-v1";

// Fills the bytes from the last to the first and drops whatever does not fit: 258 in 4 bytes is 0,
// 0, 1, 2.
void putBE(uint8_t* p, uint64_t v, int bytes) {
  for (int i = bytes - 1; i >= 0; --i, v >>= 8) p[i] = uint8_t(v & 0xff);
}
uint64_t getBE(const uint8_t* p, int bytes) {
  uint64_t v = 0;
  for (int i = 0; i < bytes; ++i) v = (v << 8) | p[i];
  return v;
}

// Length-prefixed fields, so no two bindings share their bytes.
void field(Bytes& out, std::string_view s) {
  uint8_t len[4];
  // The length goes first, so "ab" then "c" gives other bytes than "a" then "bc".
  putBE(len, s.size(), 4);
  out.insert(out.end(), len, len + 4);
  out.insert(out.end(), s.begin(), s.end());
}

// The order and text form of these fields are part of the sealed format. Sealing and opening must
// build identical bytes, or the tag check fails.
Bytes associated(std::string_view label, const Binding& b) {
  Bytes ad;
  field(ad, label);
  field(ad, b.accountId);
  char gen[32];
  // Prints the whole number without a decimal point or exponent, so 3.0 is bound as "3".
  std::snprintf(gen, sizeof gen, "%.0f", b.generation);
  field(ad, gen);
  field(ad, b.ref.id);
  field(ad, std::to_string(b.ref.byteLength));
  field(ad, b.ref.mediaType);
  return ad;
}

// Has to run before any cipher call: libsodium takes the key as a bare pointer and reads 32 bytes
// from it, whatever the view's size.
Status checkCall(const Binding& b, View key) {
  if (key.size() != kKeyBytes) return code("v2_payload_invalid_key", "the account key must be 32 bytes");
  if (b.accountId.empty()) return code("v2_payload_binding_mismatch", "an account identifier is required");
  // The finiteness test is needed because infinity equals its own truncation and would pass the
  // last comparison.
  if (!std::isfinite(b.generation) || b.generation < 1 || std::trunc(b.generation) != b.generation)
    return code("v2_payload_binding_mismatch", "the key generation must be a whole number from 1");
  return wasm::okStatus();
}

// The overhead counted is that of a single piece, for chunked payloads too, so the longest
// plaintext is 262144000 - 40 = 262143960 bytes. parseHeader applies the same limit when reading.
Status checkLength(const Binding& b, size_t n) {
  if (n != b.ref.byteLength) return code("v2_payload_length_mismatch", "the reference names another length");
  if (n + kSingleOverhead > kRecordLimit) return code("v2_payload_too_large");
  return wasm::okStatus();
}

std::array<uint8_t, kNonceBytes> chunkNonce(View header, uint64_t i) {
  std::array<uint8_t, kNonceBytes> n;
  // Offset 13 skips the version (1), the chunk size (4) and the plaintext length (8).
  std::memcpy(n.data(), header.data() + 13, kNonceBytes);
  uint8_t idx[8];
  putBE(idx, i, 8);
  // Xor with different indexes gives different nonces, so no two chunks under one base nonce share
  // one, which the cipher requires under a single key. Chunk 0 uses the base nonce as it is.
  for (int k = 0; k < 8; ++k) n[16 + k] ^= idx[k];
  return n;
}

Bytes chunkAd(const Bytes& base, View header, uint64_t i, bool last) {
  // Works on a copy, because the callers build the base once and reuse it for each chunk.
  Bytes ad = base;
  ad.insert(ad.end(), header.begin(), header.end());
  uint8_t idx[9];
  putBE(idx, i, 8);
  idx[8] = last ? 1 : 0;
  ad.insert(ad.end(), idx, idx + 9);
  return ad;
}

// Needs i below chunkCount. With 9 bytes in chunks of 5, chunk 0 holds 5 and chunk 1 holds 9 - 5 =
// 4; the one chunk of an empty payload holds 0.
uint64_t chunkPlainLen(const Layout& l, uint64_t i) {
  if (i + 1 < l.chunkCount) return l.chunkSize;
  return l.plaintextLen - l.chunkSize * (l.chunkCount - 1);
}

Result<uint64_t> wholeArg(double v, const char* what) {
  // The limit is 2^53 - 1, above which a double no longer holds every whole number. Refusing
  // negative and non-finite values here also keeps the cast below defined.
  if (!std::isfinite(v) || v < 0 || std::trunc(v) != v || v > 9007199254740991.0)
    return code("v2_payload_range_out_of_bounds", std::string(what) + " must be a whole number");
  return uint64_t(v);
}

Status checkBound(const Binding& b, const Layout& l) {
  if (l.plaintextLen != b.ref.byteLength) return code("v2_payload_header_mismatch", "the header names another length");
  return wasm::okStatus();
}

// The header of a chunked payload read with the given binding and key.
Result<Layout> boundHeader(const Binding& b, View header, View key) {
  // The checks go from the call's own arguments to the header's form and then to its match with
  // the reference, all before any chunk is decrypted.
  FG_WASM_CHECK(checkCall(b, key));
  FG_WASM_TRY(l, parseHeader(header));
  FG_WASM_CHECK(checkBound(b, l));
  return l;
}

// Opens chunks [first, first + count) from their sealed bytes into out.
Status openRun(const Binding& b, const Layout& l, View header, uint64_t first, uint64_t count, View sealed, View key,
               Bytes& out) {
  Bytes base = associated(kLabelChunked, b);
  // Room for every chunk at once: growing chunk by chunk would copy what is
  // already opened into each larger buffer and wipe each one it leaves.
  uint64_t total = 0;
  for (uint64_t i = first; i < first + count; ++i) total += chunkPlainLen(l, i);
  // Capped by the bytes actually given, so a header that promises more than was supplied does not
  // reserve memory for it.
  out.reserve(out.size() + size_t(std::min<uint64_t>(total, sealed.size())));
  size_t at = 0;
  for (uint64_t i = first; i < first + count; ++i) {
    uint64_t plain = chunkPlainLen(l, i);
    // Must come before the cipher call, which would otherwise read past the end of the sealed
    // bytes.
    if (at + plain + kTagBytes > sealed.size()) return code("v2_payload_truncated", "a chunk is cut short");
    // Whether a chunk is the last depends on the whole payload, not on this run: opening chunk 0
    // of 2 alone still marks it as not last.
    Bytes ad = chunkAd(base, header, i, i + 1 == l.chunkCount);
    auto nonce = chunkNonce(header, i);
    size_t o = out.size();
    out.resize(o + plain);
    if (crypto_aead_xchacha20poly1305_ietf_decrypt(out.data() + o, nullptr, nullptr, sealed.data() + at,
                                                   plain + kTagBytes, ad.data(), ad.size(), nonce.data(),
                                                   key.data()) != 0) {
      // Chunks opened earlier in the run are still in out at this point; openChunks and openRange
      // return the error and drop the buffer.
      return code("v2_payload_chunk_authentication_failed", "chunk " + std::to_string(i) + " does not open");
    }
    at += plain + kTagBytes;
  }
  if (at != sealed.size()) return code("v2_payload_length_mismatch", "more bytes than the chunks hold");
  return wasm::okStatus();
}

}  // namespace

Result<Ref> readRef(const Value& v) {
  Reader r(v, "V2PayloadRef", {"id", "byteLength", "mediaType"});
  Ref ref{r.text("id"), 0, r.text("mediaType")};
  // Checked apart from the read below, whose default of 0 would turn a missing length into a valid
  // empty payload.
  if (!r.has("byteLength") && r.ok()) r.fail("byteLength", "is required");
  int64_t len = r.integer("byteLength", 0);
  if (r.ok() && len < 0) r.fail("byteLength", "must not be negative");
  if (r.ok() && ref.id.empty()) r.fail("id", "must not be empty");
  if (!r.ok()) return Err{"v2_payload_invalid_reference: " + r.error()};
  // The cast must follow the negative check, since -1 would become an enormous length.
  ref.byteLength = uint64_t(len);
  return ref;
}

Result<Ref> parseRef(std::string_view text) {
  auto v = json::parse(text);
  if (!v.ok()) return Err{"v2_payload_invalid_reference: " + v.error()};
  return readRef(v.value());
}

Value refValue(const Ref& r) {
  Value v = Value::object();
  v.set("id", Value(r.id));
  v.set("byteLength", Value(r.byteLength));
  v.set("mediaType", Value(r.mediaType));
  return v;
}

// A request of 0 means the 1 MiB default, and one above 16 MiB is lowered to 16 MiB. An empty
// payload still gets one chunk of size 0, so that its tag can be checked; it seals to 37 + 16 = 53
// bytes.
Result<Layout> layoutFor(uint64_t n, uint64_t requested) {
  if (requested == 0) requested = kDefaultChunkSize;
  if (requested > kMaxChunkSize) requested = kMaxChunkSize;
  Layout l;
  l.plaintextLen = n;
  if (n == 0) {
    l.chunkSize = 0;
    l.chunkCount = 1;
  } else {
    // Two rounded-up divisions: 9 bytes at a requested 8 need 2 chunks, and the size then becomes
    // 5, giving chunks of 5 and 4 rather than 8 and 1.
    l.chunkCount = (n + requested - 1) / requested;
    l.chunkSize = (n + l.chunkCount - 1) / l.chunkCount;
  }
  l.sealedLen = kHeaderBytes + n + kTagBytes * l.chunkCount;
  return l;
}

Result<Layout> parseHeader(View h) {
  if (h.size() != kHeaderBytes) return code("v2_payload_invalid_header", "a header is 37 bytes");
  // The version is checked before the other fields are read, as their positions hold for version 1
  // only.
  if (h[0] != 1) return code("v2_payload_requires_newer_app", "unknown chunked payload version");
  Layout l;
  l.chunkSize = getBE(h.data() + 1, 4);
  l.plaintextLen = getBE(h.data() + 5, 8);
  if (l.plaintextLen == 0) {
    if (l.chunkSize != 0) return code("v2_payload_header_mismatch", "an empty payload has one empty chunk");
    l.chunkCount = 1;
  } else {
    if (l.chunkSize == 0 || l.chunkSize > kMaxChunkSize) return code("v2_payload_header_mismatch", "chunk size out of range");
    // No sealer writes a payload longer than a record may hold; a longer
    // length would also wrap the arithmetic below (to a count of 0).
    if (l.plaintextLen > kRecordLimit - kSingleOverhead)
      return code("v2_payload_header_mismatch", "the length is more than a payload may hold");
    // Length 9 with size 5 gives 2 chunks, and 9 over 2 rounds up to 5, so the header passes.
    // Length 9 with size 8 also gives 2 chunks, but 5 is not 8, so it is refused.
    l.chunkCount = l.plaintextLen / l.chunkSize + (l.plaintextLen % l.chunkSize != 0);
    // The layout rule: chunk size = ceil(n / count), and the last chunk is
    // never empty.
    if ((l.plaintextLen + l.chunkCount - 1) / l.chunkCount != l.chunkSize ||
        (l.chunkCount - 1) * l.chunkSize >= l.plaintextLen)
      return code("v2_payload_header_mismatch", "the chunk size does not fit the length");
  }
  l.sealedLen = kHeaderBytes + l.plaintextLen + kTagBytes * l.chunkCount;
  return l;
}

Value layoutValue(const Layout& l) {
  Value v = Value::object();
  v.set("chunkSize", Value(l.chunkSize));
  v.set("chunkCount", Value(l.chunkCount));
  v.set("plaintextLen", Value(l.plaintextLen));
  v.set("sealedLen", Value(l.sealedLen));
  v.set("headerLen", Value(uint64_t(kHeaderBytes)));
  return v;
}

// A payload of exactly 1 MiB is still "single"; one byte more makes it "chunked".
std::string_view modeFor(const Ref& ref) { return ref.byteLength > kDefaultChunkSize ? "chunked" : "single"; }

Result<wasm::PublicBytes> seal(const Binding& b, View plaintext, View key) {
  FG_WASM_CHECK(checkCall(b, key));
  FG_WASM_CHECK(checkLength(b, plaintext.size()));
  Bytes ad = associated(kLabelSingle, b);
  wasm::PublicBytes out(kNonceBytes + plaintext.size() + kTagBytes);
  // Each seal draws a new nonce, so sealing the same payload twice gives different bytes. It is
  // written in front of the ciphertext, where open reads it back.
  randombytes_buf(out.data(), kNonceBytes);
  crypto_aead_xchacha20poly1305_ietf_encrypt(out.data() + kNonceBytes, nullptr, plaintext.data(), plaintext.size(),
                                             ad.data(), ad.size(), nullptr, out.data(), key.data());
  return out;
}

Result<Bytes> open(const Binding& b, View sealed, View key) {
  FG_WASM_CHECK(checkCall(b, key));
  // Has to precede the subtraction below, which is unsigned and would wrap for a shorter input.
  if (sealed.size() < kSingleOverhead) return code("v2_payload_ciphertext_invalid", "too short to be sealed");
  if (sealed.size() - kSingleOverhead != b.ref.byteLength)
    return code("v2_payload_length_mismatch", "the sealed length does not match the reference");
  Bytes ad = associated(kLabelSingle, b);
  Bytes out(sealed.size() - kSingleOverhead);
  // A wrong key, a changed byte and a different account, generation, id or media type all end in
  // the same error, because the tag covers them together.
  if (crypto_aead_xchacha20poly1305_ietf_decrypt(out.data(), nullptr, nullptr, sealed.data() + kNonceBytes,
                                                 sealed.size() - kNonceBytes, ad.data(), ad.size(), sealed.data(),
                                                 key.data()) != 0)
    return code("v2_payload_crypto_failed", "the payload does not open with this key and reference");
  return out;
}

Result<Bytes> sealChunked(const Binding& b, View plaintext, View key, uint64_t chunkSize) {
  FG_WASM_CHECK(checkCall(b, key));
  FG_WASM_CHECK(checkLength(b, plaintext.size()));
  FG_WASM_TRY(l, layoutFor(plaintext.size(), chunkSize));
  // Allocated at its full size and not resized afterwards, as the header view below points into
  // this buffer.
  Bytes out(l.sealedLen);
  out[0] = 1;
  putBE(out.data() + 1, l.chunkSize, 4);
  putBE(out.data() + 5, l.plaintextLen, 8);
  // The base nonce must be in place before the loop: chunkNonce reads it, and chunkAd
  // authenticates the header that contains it.
  randombytes_buf(out.data() + 13, kNonceBytes);
  View header(out.data(), kHeaderBytes);
  Bytes base = associated(kLabelChunked, b);
  size_t in = 0, at = kHeaderBytes;
  for (uint64_t i = 0; i < l.chunkCount; ++i) {
    uint64_t plain = chunkPlainLen(l, i);
    Bytes ad = chunkAd(base, header, i, i + 1 == l.chunkCount);
    auto nonce = chunkNonce(header, i);
    crypto_aead_xchacha20poly1305_ietf_encrypt(out.data() + at, nullptr, plaintext.data() + in, plain, ad.data(),
                                               ad.size(), nullptr, nonce.data(), key.data());
    in += plain;
    // The output moves 16 bytes further than the input per chunk, for the tag.
    at += plain + kTagBytes;
  }
  return out;
}

Result<ChunkSpan> spanForRange(const Layout& l, double start, double end) {
  FG_WASM_TRY(s, wholeArg(start, "start"));
  FG_WASM_TRY(e, wholeArg(end, "end"));
  // Requiring start < end <= length also refuses every range of an empty payload, whose chunk size
  // of 0 would be a divisor below.
  if (!(s < e && e <= l.plaintextLen)) return code("v2_payload_range_out_of_bounds");
  ChunkSpan span;
  span.first = s / l.chunkSize;
  // The end is exclusive, so the last byte wanted is e - 1. With chunks of 5, the range 4 to 6
  // starts in chunk 0 and ends in chunk 5 / 5 = 1, a count of 2.
  span.count = (e - 1) / l.chunkSize - span.first + 1;
  return span;
}

Result<SealedSpan> spanForChunks(const Layout& l, double first, double count) {
  FG_WASM_TRY(f, wholeArg(first, "first"));
  FG_WASM_TRY(c, wholeArg(count, "count"));
  // Compared by subtraction, after f is known to be below chunkCount, so no sum of the two
  // arguments is needed.
  if (c == 0 || f >= l.chunkCount || c > l.chunkCount - f) return code("v2_payload_range_out_of_bounds");
  uint64_t stride = l.chunkSize + kTagBytes;
  SealedSpan span;
  span.start = kHeaderBytes + f * stride;
  // The last chunk may be shorter than the stride. For 9 bytes in chunks of 5, chunk 1 starts at
  // 37 + 21 = 58 and would end at 79, but the payload ends at 78.
  span.end = std::min(span.start + c * stride, l.sealedLen);
  return span;
}

Result<Bytes> openChunks(const Binding& b, View header, double first, double count, View sealed, View key) {
  FG_WASM_TRY(l, boundHeader(b, header, key));
  FG_WASM_TRY(span, spanForChunks(l, first, count));
  if (sealed.size() != span.end - span.start) return code("v2_payload_truncated", "the chunks are not all there");
  Bytes out;
  // The casts rely on spanForChunks having already refused fractions and negative values. For an
  // empty payload, first 0 and count 1 authenticate its single chunk and answer no bytes.
  FG_WASM_CHECK(openRun(b, l, header, uint64_t(first), uint64_t(count), sealed, key, out));
  return out;
}

Result<Bytes> openRange(const Binding& b, View header, double start, double end, View sealed, View key) {
  FG_WASM_TRY(l, boundHeader(b, header, key));
  FG_WASM_TRY(span, spanForRange(l, start, end));
  FG_WASM_TRY(bytes, spanForChunks(l, double(span.first), double(span.count)));
  if (sealed.size() != bytes.end - bytes.start) return code("v2_payload_truncated", "the chunks are not all there");
  Bytes plain;
  // The covering chunks are opened whole, since a tag vouches for a complete chunk and not for
  // part of one.
  FG_WASM_CHECK(openRun(b, l, header, span.first, span.count, sealed, key, plain));
  // Offset of the range within the opened chunks: with chunks of 5, the range 6 to 8 opens chunk
  // 1, skips 6 - 5 = 1 byte and takes 2.
  uint64_t skip = uint64_t(start) - span.first * l.chunkSize;
  uint64_t len = uint64_t(end) - uint64_t(start);
  if (skip + len > plain.size()) return code("v2_payload_length_mismatch", "the range is not all there");
  Bytes out(plain.begin() + long(skip), plain.begin() + long(skip + len));
  return out;
}

}  // namespace fg::store::payload
