#include "ferngrove/support/ascii.hpp"

#include <gtest/gtest.h>

#include "ferngrove/support/command_args.hpp"

namespace ascii = ferngrove::support::ascii;
namespace command_args = ferngrove::support::command_args;

namespace {

// Bytes above 0x7F are never letters, whether char is signed or not, and a
// wide code point is not taken for the ASCII letter in its low byte.
TEST(Ascii, ClassesStopAtSevenBits) {
  EXPECT_TRUE(ascii::is_alpha('z') && ascii::is_alpha('A') && !ascii::is_alpha('@') && !ascii::is_alpha('['));
  EXPECT_TRUE(ascii::is_digit('0') && ascii::is_digit('9') && !ascii::is_digit('/') && !ascii::is_digit(':'));
  EXPECT_FALSE(ascii::is_alpha('\xE9'));
  EXPECT_FALSE(ascii::is_alnum(static_cast<unsigned char>('\xC1')));
  EXPECT_FALSE(ascii::is_alpha(U'\u0161'));  // low byte 0x61 is 'a'
  EXPECT_FALSE(ascii::is_http_token_char(U'\u0121'));  // low byte 0x21 is '!'
}

TEST(Ascii, FoldsOnlyAsciiLetters) {
  EXPECT_EQ(ascii::lower("Content-Type: ÄB"), "content-type: Äb");
  EXPECT_TRUE(ascii::iequals("Set-Cookie", "set-cookie"));
  EXPECT_FALSE(ascii::iequals("set-cookie", "set-cookie2"));
  EXPECT_FALSE(ascii::iequals("\xC3\x84", "\xC3\xA4"));  // Ä and ä differ outside ASCII
  EXPECT_TRUE(ascii::istarts_with("FERNGROVE://x", "ferngrove:"));
  EXPECT_FALSE(ascii::istarts_with("fern", "ferngrove:"));
}

TEST(Ascii, HexDigits) {
  const std::pair<char, int> cases[] = {{'0', 0}, {'9', 9}, {'a', 10}, {'F', 15}, {'g', -1}, {'G', -1}, {'/', -1},
                                        {':', -1}, {'@', -1}, {'`', -1}, {'\xE0', -1}};
  for (auto [c, want] : cases) EXPECT_EQ(ascii::hex_value(c), want) << c;
}

TEST(Ascii, HexLower) {
  const uint8_t bytes[] = {0x00, 0x0f, 0xa0, 0xff};
  EXPECT_EQ(ascii::hex_lower(bytes), "000fa0ff");
  EXPECT_EQ(ascii::hex_lower({}), "");
}

TEST(Ascii, HttpTokens) {
  for (std::string_view ok : {"GET", "x-fg-headers", "!#$%&'*+-.^_`|~09azAZ"})
    EXPECT_TRUE(ascii::is_http_token(ok)) << ok;
  const std::string_view bad_tokens[] = {"", "a b", "a:b", "a\"b", "(x)", "a/b", "\xC3\xA4", {"a\0b", 3}};
  for (std::string_view bad : bad_tokens)
    EXPECT_FALSE(ascii::is_http_token(bad)) << bad;
}

// The page matches on these texts.
TEST(CommandArgs, Texts) {
  EXPECT_EQ(command_args::invalid("request", "projects_plan", "missing field `name`"),
            "invalid args `request` for command `projects_plan`: missing field `name`");
  EXPECT_EQ(command_args::missing_key("fetch", "rid"), "command fetch missing required key rid");
  EXPECT_EQ(command_args::bytes_payload("fetch_send", "rid"),
            "command fetch_send expected a value for key rid but the IPC call used a bytes payload");
}

}  // namespace
