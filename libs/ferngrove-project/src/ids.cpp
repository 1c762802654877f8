/*
 * Checks, creates and converts the identifiers of a project: prefixed KSUIDs, flow ids and SHA-256
 * content digests. A KSUID is held as 20 bytes, and text and from_text convert between those and
 * 27 base-62 characters. FlowId and ContentDigest are built through parse, which refuses bad text,
 * or for a digest through from_bytes, and their from_json goes through read_validated_string.
 */
#include "ferngrove/project/ids.hpp"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <chrono>
#include <cstring>
#include <cstdlib>

#include "ferngrove/support/ascii.hpp"

namespace ferngrove::project {
namespace {

// Digits stand for 0 to 9, capitals for 10 to 35 and small letters for 36 to 61; base62_digit is
// the inverse and must keep the same order.
constexpr std::string_view kBase62 = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

int base62_digit(unsigned char b) {
  if (b >= '0' && b <= '9') return b - '0';
  if (b >= 'A' && b <= 'Z') return b - 'A' + 10;
  if (b >= 'a' && b <= 'z') return b - 'a' + 36;
  return -1;
}

// 27 alphanumerics not above the largest KSUID text. The alphabet is in
// ASCII order, so the byte comparison is the numeric one.
bool is_canonical_ksuid_text(std::string_view t) {
  if (t.size() != kKsuidTextLength) return false;
  for (unsigned char b : t) {
    if (!support::ascii::is_alnum(b)) return false;
  }
  return t <= kMaxKsuidText;
}

}  // namespace

// The prefix is cut off before the check, so exactly the KSUID characters may follow it. field
// serves only to name the value in the error.
ProjectStatus validate_prefixed_ksuid(std::string_view value, std::string_view prefix, std::string_view field) {
  if (!value.starts_with(prefix)) {
    return support::Err{ProjectError::invalid(field, "must start with \"" + std::string(prefix) + "\"")};
  }
  if (!is_canonical_ksuid_text(value.substr(prefix.size()))) {
    return support::Err{ProjectError::invalid(
        field, "must contain a canonical " + std::to_string(kKsuidTextLength) + "-character KSUID")};
  }
  return support::ok_unit;
}

// The timestamp fills the first four bytes, highest byte first, so comparing the bytes orders ids
// by time before payload.
Ksuid Ksuid::from_parts(uint32_t timestamp, const std::array<uint8_t, 16>& payload) {
  Ksuid k;
  k.bytes[0] = static_cast<uint8_t>(timestamp >> 24);
  k.bytes[1] = static_cast<uint8_t>(timestamp >> 16);
  k.bytes[2] = static_cast<uint8_t>(timestamp >> 8);
  k.bytes[3] = static_cast<uint8_t>(timestamp);
  std::memcpy(k.bytes.data() + 4, payload.data(), payload.size());
  return k;
}

support::Result<Ksuid> Ksuid::generate() {
  std::array<uint8_t, 16> payload{};
  // If the random source fails no id is made, as one with a zero payload could repeat within the
  // same second.
  if (RAND_bytes(payload.data(), static_cast<int>(payload.size())) != 1) {
    return support::Err{std::string("the random source is unavailable")};
  }
  auto now = std::chrono::duration_cast<std::chrono::seconds>(
                 std::chrono::system_clock::now().time_since_epoch())
                 .count();
  // Seconds are counted from kEpoch, so kEpoch must be added to timestamp() to get Unix time.
  return from_parts(static_cast<uint32_t>(now - kEpoch), payload);
}

uint32_t Ksuid::timestamp() const {
  return (uint32_t{bytes[0]} << 24) | (uint32_t{bytes[1]} << 16) | (uint32_t{bytes[2]} << 8) | bytes[3];
}

std::string Ksuid::text() const {
  // Long division of the 160-bit big-endian number by 62, least significant
  // digit first, then left-padded with "0" to 27 digits.
  std::array<uint8_t, 20> n = bytes;
  std::string out(kKsuidTextLength, '0');
  size_t pos = kKsuidTextLength;
  // Each pass divides the whole number by 62 and yields one digit. For 125 the first pass leaves 1
  // with quotient 2, the second leaves 2, and the text ends in "21". Starting with true lets zero
  // make one pass too.
  bool nonzero = true;
  while (nonzero && pos > 0) {
    unsigned rem = 0;
    nonzero = false;
    for (auto& b : n) {
      // rem is at most 61, so cur is at most 15871 and the quotient at most 255, which fits the
      // byte.
      unsigned cur = (rem << 8) | b;
      b = static_cast<uint8_t>(cur / 62);
      rem = cur % 62;
      if (b != 0) nonzero = true;
    }
    out[--pos] = kBase62[rem];
  }
  return out;
}

// The inverse of text: for each character the number is multiplied by 62 and the digit added,
// carrying from the last byte to the first. The canonical check must come first; it rules out a
// digit of -1 and any number too large for 20 bytes, so no carry is lost at the end.
std::optional<Ksuid> Ksuid::from_text(std::string_view text) {
  if (!is_canonical_ksuid_text(text)) return std::nullopt;
  Ksuid k;
  for (unsigned char c : text) {
    unsigned carry = static_cast<unsigned>(base62_digit(c));
    for (size_t i = k.bytes.size(); i-- > 0;) {
      unsigned cur = k.bytes[i] * 62u + carry;
      k.bytes[i] = static_cast<uint8_t>(cur & 0xFF);
      carry = cur >> 8;
    }
  }
  return k;
}

ProjectResult<FlowId> FlowId::parse(std::string text) {
  auto ok = [&] {
    // Emptiness is tested first because front() and back() need at least one character. "build-2"
    // passes, while "-build", "build-" and "build--2" do not.
    if (text.empty() || text.size() > 64) return false;
    auto lower_or_digit = [](unsigned char b) { return (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9'); };
    if (!lower_or_digit(text.front()) || !lower_or_digit(text.back())) return false;
    for (unsigned char b : text) {
      if (!lower_or_digit(b) && b != '-') return false;
    }
    return text.find("--") == std::string::npos;
  };
  if (!ok()) {
    return support::Err{
        ProjectError::invalid("flow id", "must be a lowercase ASCII slug of letters, digits, and single hyphens")};
  }
  return FlowId(std::move(text));
}

support::Result<FlowId> FlowId::from_json(const support::json::Value& v) { return read_validated_string<FlowId>(v); }

ProjectResult<ContentDigest> ContentDigest::parse(std::string text) {
  constexpr std::string_view prefix = "sha256:";
  if (!std::string_view(text).starts_with(prefix)) {
    return support::Err{ProjectError::invalid("digest", "must start with sha256:")};
  }
  // A wrong length makes hex false at once and the loop does not run. Capitals are refused, so
  // equal digests have equal texts.
  bool hex = text.size() == prefix.size() + 64;
  for (size_t i = prefix.size(); hex && i < text.size(); ++i) {
    char c = text[i];
    hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
  }
  if (!hex) {
    return support::Err{ProjectError::invalid("digest", "must contain exactly 64 lowercase hexadecimal characters")};
  }
  return ContentDigest(std::move(text));
}

ContentDigest ContentDigest::from_bytes(std::string_view bytes) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), md, &len, EVP_sha256(), nullptr) != 1 || len != 32) {
    // SHA-256 over memory has no failure mode short of a broken libcrypto.
    std::abort();
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text = "sha256:";
  text.reserve(71);
  for (unsigned i = 0; i < len; ++i) {
    // The high half of the byte comes first: 0xAF gives "af". The output is lowercase and 71
    // characters long, a form parse accepts.
    text += kHex[md[i] >> 4];
    text += kHex[md[i] & 0x0F];
  }
  return ContentDigest(std::move(text));
}

support::Result<ContentDigest> ContentDigest::from_json(const support::json::Value& v) {
  return read_validated_string<ContentDigest>(v);
}

}  // namespace ferngrove::project
