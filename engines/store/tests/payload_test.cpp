// Sealed payloads: lengths, the chunk layout rule, range reads that open
// only their chunks, and what a changed byte or binding does.
#include <gtest/gtest.h>
#include <sodium.h>

#include "payload.hpp"

namespace {

namespace pl = fg::store::payload;
using fg::wasm::Bytes;

// The key is 32 bytes, the length seal insists on. b() builds a new Binding from the current ref
// on each call, so a test that wants another binding must write it out or change ref first.
struct Fixture {
  pl::Ref ref;
  Bytes key = Bytes(32, 7);
  pl::Binding b() const { return pl::Binding{"acct-1", 2, ref}; }
};

// Byte i is (i * 31 + 7) mod 256: 7, 38, 69 and so on. As 31 is odd, the values repeat only after
// 256 bytes, so bytes read from a neighbouring 64-byte chunk show up as a difference.
Bytes counting(size_t n) {
  Bytes p(n);
  for (size_t i = 0; i < n; ++i) p[i] = uint8_t(i * 31 + 7);
  return p;
}

// n becomes the length the reference names. It has to equal the number of bytes sealed, or seal
// answers with a length mismatch.
Fixture fixture(size_t n) { return Fixture{pl::Ref{"pay-1", n, "text/markdown"}}; }

TEST(Payload, LengthsOfSingleAndChunked) {
  ASSERT_GE(sodium_init(), 0);
  struct Case {
    // n is the plain length, chunk the requested size and chunks the expected count, ceil(n /
    // chunk). Zero bytes still make one chunk, and a requested size of 0 leaves the choice to the
    // sealer, which splits 3 MiB into three.
    size_t n, chunk, chunks;
  } cases[] = {{0, 4, 1}, {1, 4, 1}, {4, 4, 1}, {5, 4, 2}, {10, 4, 3}, {10, 6, 2}, {100, 0, 1}, {3 << 20, 0, 3}};
  for (const auto& c : cases) {
    auto f = fixture(c.n);
    Bytes plain = counting(c.n);
    auto single = pl::seal(f.b(), plain, f.key);
    ASSERT_TRUE(single.ok()) << single.error();
    EXPECT_EQ(single.value().size(), c.n + 40);
    auto chunked = pl::sealChunked(f.b(), plain, f.key, c.chunk);
    ASSERT_TRUE(chunked.ok()) << chunked.error();
    // The 37-byte header is followed by chunks that each add 16 bytes. For 10 bytes at 4 that is
    // 37 + 10 + 16 * 3 = 95.
    EXPECT_EQ(chunked.value().size(), 37 + c.n + 16 * c.chunks) << c.n << "/" << c.chunk;
    // The sealer's own header always satisfies the layout rule.
    auto h = pl::parseHeader(fg::wasm::View(chunked.value().data(), 37));
    ASSERT_TRUE(h.ok()) << c.n << "/" << c.chunk << ": " << h.error();
    EXPECT_EQ(h.value().chunkCount, c.chunks);
    // sealedLen counts the header too, so a reader knows the full size of the sealed payload from
    // its first 37 bytes.
    EXPECT_EQ(h.value().sealedLen, chunked.value().size());
    auto opened = pl::open(f.b(), single.value(), f.key);
    ASSERT_TRUE(opened.ok());
    EXPECT_EQ(opened.value(), plain);
  }
}

TEST(Payload, ChunkSizeIsNormalisedSoTheLastChunkIsNeverEmpty) {
  // 10 bytes at a requested 6 would leave chunks of 6 and 4 (count 2), which
  // a reader computes back as ceil(10 / 2) = 5: the header records 5.
  auto l = pl::layoutFor(10, 6).value();
  EXPECT_EQ(l.chunkSize, 5u);
  EXPECT_EQ(l.chunkCount, 2u);
  // The pairs include sizes larger than the payload and lengths just past a chunk boundary. (1 <<
  // 24) + 3 bytes at 1 << 24 need two chunks, so the recorded size drops to 8388610.
  for (uint64_t n : {1ull, 7ull, 1000ull, 65537ull, (1ull << 24) + 3})
    for (uint64_t c : {1ull, 3ull, 4096ull, 65536ull, 1ull << 24}) {
      auto lay = pl::layoutFor(n, c).value();
      // The last chunk starts before the end of the payload, so it holds at least one byte. The
      // third check below is the reader's ceil(n / count), done in whole numbers.
      EXPECT_LT((lay.chunkCount - 1) * lay.chunkSize, n);
      EXPECT_LE(lay.chunkSize, 1ull << 24);
      EXPECT_EQ((n + lay.chunkCount - 1) / lay.chunkCount, lay.chunkSize);
    }
}

TEST(Payload, HeadersThatBreakTheLayoutRuleAreRefused) {
  auto f = fixture(10);
  Bytes sealed = pl::sealChunked(f.b(), counting(10), f.key, 4).value();
  // Rewrites two fields of a genuine header, most significant byte first: the chunk size in bytes
  // 1 to 4 and the length in bytes 5 to 12. parseHeader takes no key, so it judges these numbers
  // by the layout rule alone.
  auto withChunk = [&](uint32_t c, uint64_t n) {
    Bytes h(sealed.begin(), sealed.begin() + 37);
    for (int i = 0; i < 4; ++i) h[1 + i] = uint8_t(c >> (8 * (3 - i)));
    for (int i = 0; i < 8; ++i) h[5 + i] = uint8_t(n >> (8 * (7 - i)));
    return pl::parseHeader(h);
  };
  EXPECT_TRUE(withChunk(4, 10).ok());
  // 10 bytes at 6 give two chunks, and ceil(10 / 2) is 5, not the 6 written here.
  EXPECT_EQ(withChunk(6, 10).error(), "v2_payload_header_mismatch: the chunk size does not fit the length");
  EXPECT_EQ(withChunk(0, 10).error(), "v2_payload_header_mismatch: chunk size out of range");
  EXPECT_EQ(withChunk((1u << 24) + 1, 1u << 25).error(), "v2_payload_header_mismatch: chunk size out of range");
  EXPECT_EQ(withChunk(3, 0).error(), "v2_payload_header_mismatch: an empty payload has one empty chunk");
  EXPECT_EQ(pl::parseHeader(fg::wasm::View(sealed.data(), 36)).error(), "v2_payload_invalid_header: a header is 37 bytes");
  // Lengths past what a record holds, up to ones that wrap the chunk count.
  const std::string tooLong = "v2_payload_header_mismatch: the length is more than a payload may hold";
  // With ~0 as length and 2 as chunk size, the sum in a rounded-up division would wrap to 0, so
  // the length limit has to be tested before the count is worked out. The last length in the list
  // is one byte over the limit.
  for (uint32_t c : {1u, 2u, 4u, 1u << 20, 1u << 24})
    for (uint64_t n : {uint64_t(~0ull), uint64_t(~0ull - 1), uint64_t(1) << 63, uint64_t(pl::kRecordLimit - pl::kSingleOverhead + 1)})
      EXPECT_EQ(withChunk(c, n).error(), tooLong) << c << " " << n;
  EXPECT_TRUE(withChunk(1u << 20, pl::kRecordLimit - pl::kSingleOverhead).ok());
}

TEST(Payload, RangeReadsOpenOnlyTheChunksThatCoverThem) {
  const size_t n = 1024, chunk = 64;
  auto f = fixture(n);
  Bytes plain = counting(n);
  Bytes sealed = pl::sealChunked(f.b(), plain, f.key, chunk).value();
  fg::wasm::View header(sealed.data(), 37);
  auto layout = pl::parseHeader(header).value();
  struct Case {
    // The range is half open, so {0, 64} stays inside chunk 0. For {100, 300} the first byte is in
    // chunk 100 / 64 = 1 and the last, 299, in chunk 4, which makes four chunks.
    double start, end;
    uint64_t first, count;
  } cases[] = {{0, 1, 0, 1}, {0, 64, 0, 1}, {63, 65, 0, 2}, {64, 128, 1, 1}, {100, 300, 1, 4}, {1023, 1024, 15, 1},
               {0, 1024, 0, 16}};
  for (const auto& c : cases) {
    auto span = pl::spanForRange(layout, c.start, c.end).value();
    EXPECT_EQ(span.first, c.first) << c.start;
    EXPECT_EQ(span.count, c.count) << c.start;
    // The span is given as offsets into the whole sealed payload, header included. Only those
    // bytes are handed on, so openRange has to manage with the header and the covering chunks.
    auto bytes = pl::spanForChunks(layout, double(span.first), double(span.count)).value();
    fg::wasm::View covered(sealed.data() + bytes.start, bytes.end - bytes.start);
    auto range = pl::openRange(f.b(), header, c.start, c.end, covered, f.key);
    ASSERT_TRUE(range.ok()) << range.error();
    // Whole chunks are opened, but the result is cut to the requested range: {63, 65} opens two
    // chunks and returns two bytes.
    EXPECT_EQ(range.value(), Bytes(plain.begin() + long(c.start), plain.begin() + long(c.end)));
    auto chunks = pl::openChunks(f.b(), header, double(span.first), double(span.count), covered, f.key);
    ASSERT_TRUE(chunks.ok()) << chunks.error();
  }
  // Empty, reversed, past the end, negative and fractional ranges are refused alike. rfind(prefix,
  // 0) == 0 tests that the error starts with the code.
  for (auto [s, e] : {std::pair{0.0, 0.0}, {5.0, 4.0}, {0.0, 1025.0}, {-1.0, 4.0}, {0.5, 4.0}})
    EXPECT_EQ(pl::spanForRange(layout, s, e).error().rfind("v2_payload_range_out_of_bounds", 0), 0u) << s << "-" << e;
  // An empty payload has no range to read.
  auto empty = fixture(0);
  auto eh = pl::sealChunked(empty.b(), {}, empty.key, 0).value();
  EXPECT_FALSE(pl::spanForRange(pl::parseHeader(fg::wasm::View(eh.data(), 37)).value(), 0, 1).ok());
}

TEST(Payload, TamperedBytesWrongBindingsAndKeysFail) {
  auto f = fixture(200);
  Bytes plain = counting(200);
  // 200 bytes at 64 make four chunks, so the recorded chunk size is 200 / 4 = 50.
  Bytes sealed = pl::sealChunked(f.b(), plain, f.key, 64).value();
  fg::wasm::View header(sealed.data(), 37);
  // Returns a copy, so a test can change a chunk and leave the sealed payload as it was for the
  // checks that follow.
  auto spanBytes = [&](uint64_t first, uint64_t count) {
    auto s = pl::spanForChunks(pl::parseHeader(header).value(), double(first), double(count)).value();
    return Bytes(sealed.begin() + long(s.start), sealed.begin() + long(s.end));
  };
  Bytes chunk1 = spanBytes(1, 1);
  chunk1[3] ^= 1;
  EXPECT_EQ(pl::openChunks(f.b(), header, 1, 1, chunk1, f.key).error(),
            "v2_payload_chunk_authentication_failed: chunk 1 does not open");
  // A chunk moved to another place does not open there.
  EXPECT_FALSE(pl::openChunks(f.b(), header, 2, 1, spanBytes(1, 1), f.key).ok());
  // Dropping the last chunk and calling the one before it the last fails.
  EXPECT_EQ(pl::openChunks(f.b(), header, 0, 3, spanBytes(0, 2), f.key).error().rfind("v2_payload_truncated", 0), 0u);

  // The binding is part of what is authenticated: changing the payload id, the number or the
  // account makes the same bytes and key fail to open.
  auto single = pl::seal(f.b(), plain, f.key).value();
  pl::Ref other = f.ref;
  other.id = "pay-2";
  EXPECT_EQ(pl::open(pl::Binding{"acct-1", 2, other}, single, f.key).error().rfind("v2_payload_crypto_failed", 0), 0u);
  EXPECT_FALSE(pl::open(pl::Binding{"acct-1", 3, f.ref}, single, f.key).ok());
  EXPECT_FALSE(pl::open(pl::Binding{"acct-2", 2, f.ref}, single, f.key).ok());
  EXPECT_EQ(pl::seal(f.b(), plain, Bytes(31)).error(), "v2_payload_invalid_key: the account key must be 32 bytes");
  EXPECT_EQ(pl::seal(f.b(), counting(199), f.key).error(), "v2_payload_length_mismatch: the reference names another length");
}

TEST(Payload, ReferencesAndTheSizeCap) {
  EXPECT_EQ(pl::parseRef(R"({"id":"p","byteLength":-1,"mediaType":"x"})").error(),
            "v2_payload_invalid_reference: V2PayloadRef: field `byteLength` must not be negative");
  EXPECT_EQ(pl::parseRef(R"({"id":"p","mediaType":"x"})").error(),
            "v2_payload_invalid_reference: V2PayloadRef: field `byteLength` is required");
  EXPECT_EQ(pl::parseRef("[]").error(), "v2_payload_invalid_reference: V2PayloadRef (3 fields) expected, got an array");
  EXPECT_EQ(pl::modeFor(pl::Ref{"p", 1 << 20, "x"}), "single");
  EXPECT_EQ(pl::modeFor(pl::Ref{"p", (1 << 20) + 1, "x"}), "chunked");
  // 250 MiB counts each payload with its 40 bytes of overhead.
  pl::Ref big{"p", (250u << 20) - 39, "x"};
  // The key has the right length, so the refusal below can only come from the length that the
  // reference names.
  Bytes key(32, 1);
  Bytes none;
  // The length check comes before any bytes are read, so no 250 MiB buffer is needed.
  EXPECT_EQ(pl::seal(pl::Binding{"a", 1, big}, fg::wasm::View(none.data(), 0), key).error().rfind("v2_payload_length_mismatch", 0), 0u);
}

}  // namespace
