/*
 * Turns bytes into padded base64 text and back. Decoding is strict: it accepts only the spelling
 * encode gives for the same bytes, and checks symbols, length and padding before it builds any
 * output. Both directions share one alphabet, from which the reverse table is computed at compile
 * time.
 */
#include "ferngrove/support/base64.hpp"

#include <array>

namespace ferngrove::support::base64 {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<int8_t, 256> make_table() {
  std::array<int8_t, 256> t{};
  // -1 marks bytes outside the alphabet, '=' among them, so decode reports a '=' in mid-text as an
  // invalid symbol.
  for (auto& x : t) x = -1;
  for (int i = 0; i < 64; ++i) t[static_cast<uint8_t>(kAlphabet[i])] = static_cast<int8_t>(i);
  return t;
}
constexpr auto kTable = make_table();

std::string invalid_symbol(uint8_t byte, size_t offset) {
  return "Invalid symbol " + std::to_string(byte) + ", offset " + std::to_string(offset) + ".";
}

}  // namespace

Result<std::vector<uint8_t>> decode(std::string_view text) {
  // Padding may only form the tail; a '=' followed by a symbol is a bad
  // symbol at the '=' itself.
  size_t symbols = text.size();
  while (symbols > 0 && text[symbols - 1] == '=') --symbols;
  for (size_t i = 0; i < symbols; ++i) {
    auto b = static_cast<uint8_t>(text[i]);
    if (kTable[b] < 0) return err(invalid_symbol(b, i));
  }
  // One leftover symbol holds 6 bits, too few for a byte.
  if (symbols % 4 == 1) return err("Invalid input length: " + std::to_string(symbols));
  size_t pads = text.size() - symbols;
  // Remainders 0, 2 and 3 need 0, 2 and 1 pads; the outer % 4 turns 4 into 0.
  if (pads != (4 - symbols % 4) % 4) return err("Invalid padding");

  std::vector<uint8_t> out;
  out.reserve(symbols / 4 * 3 + 2);
  uint32_t acc = 0;
  int bits = 0;
  for (size_t i = 0; i < symbols; ++i) {
    acc = (acc << 6) | static_cast<uint32_t>(kTable[static_cast<uint8_t>(text[i])]);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<uint8_t>(acc >> bits));
      // Keeps just the bits not yet written. In "TWE=", T and W make 19 * 64 + 22 = 1238: byte 77
      // goes out, 6 stays; E makes 6 * 64 + 4 = 388: byte 97, 0 stays.
      acc &= (1u << bits) - 1;
    }
  }
  // Bits left over in the last symbol must be zero, or two texts would
  // decode to the same bytes.
  if (bits > 0 && acc != 0) {
    auto b = static_cast<uint8_t>(text[symbols - 1]);
    return err("Invalid last symbol " + std::to_string(b) + ", offset " + std::to_string(symbols - 1) + ".");
  }
  return out;
}

std::string encode(const uint8_t* data, size_t size) {
  std::string out;
  out.reserve((size + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= size; i += 3) {
    uint32_t n = (uint32_t{data[i]} << 16) | (uint32_t{data[i + 1]} << 8) | data[i + 2];
    out += kAlphabet[n >> 18];
    out += kAlphabet[(n >> 12) & 63];
    out += kAlphabet[(n >> 6) & 63];
    out += kAlphabet[n & 63];
  }
  if (size - i == 1) {
    // The shift leaves zeros below the byte, so the second symbol's spare bits pass decode's last
    // check.
    uint32_t n = uint32_t{data[i]} << 16;
    out += kAlphabet[n >> 18];
    out += kAlphabet[(n >> 12) & 63];
    out += "==";
  } else if (size - i == 2) {
    uint32_t n = (uint32_t{data[i]} << 16) | (uint32_t{data[i + 1]} << 8);
    out += kAlphabet[n >> 18];
    out += kAlphabet[(n >> 12) & 63];
    out += kAlphabet[(n >> 6) & 63];
    out += '=';
  }
  return out;
}

}  // namespace ferngrove::support::base64
