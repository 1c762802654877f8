// Recovery phrases as BIP39 defines them for 128 bits: 12 words of 11 bits,
// the last 4 bits being the first 4 bits of SHA-256 over the entropy.
#include <sodium.h>

#include "primitives.hpp"

namespace fg::crypto {
namespace {

// A word's position is its 11-bit value, so the list must keep exactly 2048 entries in their
// standard order.
constexpr const char* kWords[2048] = {
#include "bip39_english.inc"
};
constexpr size_t kEntropyBytes = 16;
constexpr size_t kWordCount = 12;

int wordIndex(std::string_view w) {
  // The list is sorted, so a binary search finds a word.
  int lo = 0, hi = 2047;
  while (lo <= hi) {
    int mid = (lo + hi) / 2;
    int c = w.compare(kWords[mid]);
    if (c == 0) return mid;
    if (c < 0) hi = mid - 1; else lo = mid + 1;
  }
  return -1;
}

// Reads bits from the most significant end, across byte borders. For bit 11 and count 11 it takes
// the low 5 bits of byte 1, then the high 6 of byte 2.
uint32_t bitsAt(const uint8_t* data, size_t bit, size_t count) {
  uint32_t v = 0;
  for (size_t i = 0; i < count; ++i, ++bit) v = (v << 1) | ((data[bit / 8] >> (7 - bit % 8)) & 1);
  return v;
}

}  // namespace

// The entropy must hold 16 bytes. Twelve words carry 132 bits, so only the top 4 bits of the
// appended digest byte are used.
Text entropyToWords(View entropy) {
  uint8_t buf[kEntropyBytes + 1];
  for (size_t i = 0; i < kEntropyBytes; ++i) buf[i] = entropy[i];
  Bytes digest = sha256(entropy);
  buf[kEntropyBytes] = digest[0];
  Text out;
  for (size_t i = 0; i < kWordCount; ++i) {
    if (i) out += ' ';
    out += kWords[bitsAt(buf, i * 11, 11)];
  }
  sodium_memzero(buf, sizeof buf);
  return out;
}

Result<Bytes> wordsToEntropy(std::string_view phrase) {
  // Words are separated by any run of ASCII white space.
  std::string_view words[kWordCount + 1];
  size_t count = 0, total = 0;
  size_t i = 0;
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (i < phrase.size()) {
    while (i < phrase.size() && space(phrase[i])) ++i;
    if (i >= phrase.size()) break;
    size_t start = i;
    while (i < phrase.size() && !space(phrase[i])) ++i;
    // The array has one spare slot; further words are counted for the error message but not
    // stored.
    if (count <= kWordCount) words[count] = phrase.substr(start, i - start);
    ++count;
    ++total;
  }
  if (total != kWordCount) return Err{"expected 12 words, got " + std::to_string(total)};

  uint8_t buf[kEntropyBytes + 1] = {};
  size_t bit = 0;
  bool known = true;
  for (size_t w = 0; w < kWordCount; ++w) {
    int idx = wordIndex(words[w]);
    // The loop goes on after an unknown word, and it ends in the same error as a failed checksum.
    if (idx < 0) known = false;
    for (int b = 10; b >= 0; --b, ++bit)
      if (idx >= 0 && ((idx >> b) & 1)) buf[bit / 8] |= uint8_t(0x80 >> (bit % 8));
  }
  Bytes entropy(buf, buf + kEntropyBytes);
  Bytes digest = sha256(entropy);
  // The twelfth word's last 4 bits land in the high half of byte 16; the low half stays zero and
  // is masked out.
  bool sum = (digest[0] & 0xF0) == (buf[kEntropyBytes] & 0xF0);
  sodium_memzero(buf, sizeof buf);
  if (!known || !sum) return Err{"invalid recovery key checksum \u2014 check your words and try again"};
  return entropy;
}

Bytes recoveryWrappingKey(View entropy) {
  // The domain serves as the HKDF salt and the purpose as its info; changing either yields a
  // different wrapping key.
  return hkdfSha256(entropy, view(kDomainRecoveryKey), view("vault key wrapping"), kKeyBytes);
}

}  // namespace fg::crypto
