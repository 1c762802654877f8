/*
 * Checks that base64 encoding and decoding undo each other for 0 to 39 bytes, and pins the exact
 * text with which the decoder refuses each malformed input.
 */
#include "ferngrove/support/base64.hpp"

#include <gtest/gtest.h>

namespace b64 = ferngrove::support::base64;

TEST(Base64, RoundTripsEveryTailLength) {
  std::vector<uint8_t> bytes;
  for (int n = 0; n < 40; ++n) {
    auto text = b64::encode(bytes);
    auto back = b64::decode(text);
    ASSERT_TRUE(back.ok()) << text << ": " << back.error();
    EXPECT_EQ(*back, bytes);
    // One more byte per pass runs the length through every remainder modulo 3, so each padding
    // form occurs; the first pass covers empty input.
    bytes.push_back(static_cast<uint8_t>(n * 37 + 1));
  }
}

TEST(Base64, RefusesWithTheDecoderTexts) {
  std::vector<uint8_t> key(32, 0xAB);
  std::string good = b64::encode(key);  // 44 characters, one '='
  std::string spaced = good;
  spaced[10] = ' ';
  // "AB==" fails because B is 1 and its low four bits belong to no byte.
  struct Case {
    std::string text;
    std::string error;
  } cases[] = {
      {good.substr(0, 43), "Invalid padding"},
      {spaced, "Invalid symbol 32, offset 10."},
      {"A", "Invalid input length: 1"},
      {"AAAAA===", "Invalid input length: 5"},
      {"AB==", "Invalid last symbol 66, offset 1."},
      {"AA=A", "Invalid symbol 61, offset 2."},
      {"AAAA=", "Invalid padding"},
      {"AA\n==", "Invalid symbol 10, offset 2."},
  };
  for (const auto& c : cases) {
    auto r = b64::decode(c.text);
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_EQ(r.error(), c.error) << c.text;
  }
}
