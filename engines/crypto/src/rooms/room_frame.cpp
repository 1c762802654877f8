#include "room_frame.hpp"

namespace fg::crypto::rooms {
namespace {

constexpr std::string_view kMalformed = "room_malformed_header: ";

// A field of the header's first byte: values below 8 sit in its three bits;
// larger ones follow as minimal big-endian bytes, the three bits holding
// their count minus one.
struct Field {
  bool extended;
  uint8_t bits;
  Bytes bytes;
};
Field encodeField(uint64_t v) {
  if (v < 8) return Field{false, uint8_t(v), {}};
  Bytes b;
  for (; v != 0; v >>= 8) b.insert(b.begin(), uint8_t(v));
  return Field{true, uint8_t(b.size() - 1), b};
}

Result<uint64_t> decodeField(View data, size_t& at, bool extended, uint8_t bits, std::string_view name) {
  if (!extended) return uint64_t(bits);
  size_t n = size_t(bits) + 1;
  if (data.size() - at < n) return Err{std::string(kMalformed) + "truncated " + std::string(name)};
  if (data[at] == 0) return Err{std::string(kMalformed) + "non-minimal " + std::string(name)};
  uint64_t v = 0;
  for (size_t i = 0; i < n; ++i) v = (v << 8) | data[at + i];
  at += n;
  if (v < 8) return Err{std::string(kMalformed) + "non-minimal " + std::string(name)};
  return v;
}

}  // namespace

Result<Bytes> encodeFrameHeader(double senderIndex, double generation, double counter) {
  FG_WASM_TRY(index, integerArg(senderIndex, kMaxU32, "room_invalid_sender_index: sender index must be an integer from 0 to 4294967295"));
  FG_WASM_TRY(gen, integerArg(generation, kMaxU32, "room_invalid_generation: generation must be an integer from 0 to 4294967295"));
  FG_WASM_TRY(ctr, integerArg(counter, kMaxSafeInteger, "room_invalid_counter: counter must be an integer from 0 to 2^53 - 1"));
  Field kid = encodeField((index << 32) | gen);
  Field c = encodeField(ctr);
  Bytes out{uint8_t((kid.extended ? 0x80 : 0) | (kid.bits << 4) | (c.extended ? 0x08 : 0) | c.bits)};
  out.insert(out.end(), kid.bytes.begin(), kid.bytes.end());
  out.insert(out.end(), c.bytes.begin(), c.bytes.end());
  return out;
}

Result<FrameHeader> decodeFrameHeader(View data) {
  if (data.empty()) return Err{std::string(kMalformed) + "empty header"};
  uint8_t first = data[0];
  size_t at = 1;
  FG_WASM_TRY(kid, decodeField(data, at, first & 0x80, (first >> 4) & 7, "key id"));
  FG_WASM_TRY(ctr, decodeField(data, at, first & 0x08, first & 7, "counter"));
  if (ctr > kMaxSafeInteger) return Err{std::string(kMalformed) + "counter above 2^53 - 1"};
  return FrameHeader{kid >> 32, kid & kMaxU32, ctr, at};
}

// The salt's last 8 bytes XORed with the counter, big-endian: distinct
// counters under one key give distinct nonces.
Result<Bytes> frameNonce(View salt, double counter) {
  FG_WASM_CHECK(needSize(salt, kFrameSaltBytes, "room_invalid_salt: salt must be 12 bytes"));
  FG_WASM_TRY(ctr, integerArg(counter, kMaxSafeInteger, "room_invalid_counter: counter must be an integer from 0 to 2^53 - 1"));
  Bytes out(salt.begin(), salt.end());
  Bytes c = be64(ctr);
  for (size_t i = 0; i < 8; ++i) out[4 + i] ^= c[i];
  return out;
}

// The clear bytes are what the network must read of each frame: Opus's
// table-of-contents byte; VP8's payload header (3 bytes, 10 in a key frame
// with its start code and dimensions). VP9 is packetised from the encoder's
// own metadata, so none of it stays clear. H.264 and AV1 are left out: their
// packetisers parse the whole frame, which a prefix cannot keep readable.
const std::vector<ClearPrefix>& clearPrefixTable() {
  static const std::vector<ClearPrefix> table{
      {"opus", "audio", 1, 1},
      {"vp8", "video", 10, 3},
      {"vp9", "video", 0, 0},
  };
  return table;
}

const ClearPrefix* findCodec(std::string_view codec) {
  for (const ClearPrefix& c : clearPrefixTable())
    if (c.codec == codec) return &c;
  return nullptr;
}

std::optional<std::string_view> codecForMimeType(std::string_view mimeType) {
  auto semi = mimeType.find(';');
  if (semi != std::string_view::npos) mimeType = mimeType.substr(0, semi);
  while (!mimeType.empty() && (mimeType.back() == ' ' || mimeType.back() == '\t')) mimeType.remove_suffix(1);
  while (!mimeType.empty() && (mimeType.front() == ' ' || mimeType.front() == '\t')) mimeType.remove_prefix(1);
  auto slash = mimeType.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  std::string lower(mimeType);
  for (char& ch : lower)
    if (ch >= 'A' && ch <= 'Z') ch = char(ch - 'A' + 'a');
  std::string_view kind = std::string_view(lower).substr(0, slash);
  std::string_view sub = std::string_view(lower).substr(slash + 1);
  for (const ClearPrefix& c : clearPrefixTable())
    if (c.codec == sub && c.kind == kind) return c.codec;
  return std::nullopt;
}

}  // namespace fg::crypto::rooms
