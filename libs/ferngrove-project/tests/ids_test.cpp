/*
 * Tests the checked value types that a project is built from: prefixed ids, KSUIDs, flow ids,
 * digests, relative paths and bounded text, together with their JSON readers. The rule tests
 * compare whole error messages, with failure() turning success into an empty string. Where a text
 * breaks more than one rule, the expected message also fixes which rule is tried first, so
 * reordering the checks in a parser can break a test here even though the same texts are refused.
 */
#include <gtest/gtest.h>

#include "ferngrove/project/ids.hpp"
#include "ferngrove/project/path.hpp"

namespace fp = ferngrove::project;
namespace json = ferngrove::support::json;

namespace {

// Display text of the error, or "" when the value passed.
template <class R>
std::string failure(const R& r) {
  return r.ok() ? "" : r.error().display();
}

const std::string kKsuidMessage = "must contain a canonical 27-character KSUID";

TEST(ProjectError, DisplayAndDebugForms) {
  struct Case {
    fp::ProjectError e;
    std::string display;
    std::string debug;
  };
  // debug() escapes quotes and line feeds where display() prints them as they are. In the raw
  // literals `\"` and `\n` are therefore two characters each.
  const Case cases[] = {
      {fp::ProjectError::parse("workspace.toml", "bad"), "could not parse workspace.toml: bad",
       R"(Parse { document: "workspace.toml", message: "bad" })"},
      {fp::ProjectError::unsupported_schema("workspace.toml", 2, 1),
       "unsupported workspace.toml schema version 2; this build supports version 1",
       R"(UnsupportedSchema { document: "workspace.toml", found: 2, supported: 1 })"},
      {fp::ProjectError::invalid("path", "say \"hi\"\n"), "invalid path: say \"hi\"\n",
       R"(InvalidField { field: "path", message: "say \"hi\"\n" })"},
      {fp::ProjectError::canonical_serialization("writer"), "could not serialize canonical contract: writer",
       R"(CanonicalSerialization("writer"))"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.e.display(), c.display);
    EXPECT_EQ(c.e.debug(), c.debug);
  }
}

TEST(PrefixedId, Rules) {
  // The text of a KSUID whose bytes are all 0xFF. 27 base-62 digits can express more than the 160
  // bits of a KSUID, so a text of the right length and alphabet may still be too large, as the
  // cases just above this value show.
  const std::string max = "aWgEPTl1tmebfsQzFP4bxwgy80V";
  struct Case {
    std::string text;
    std::string error;  // "" = valid
  };
  const std::string prefix_msg = "invalid project id: must start with \"prj_\"";
  const std::string ksuid_msg = "invalid project id: " + kKsuidMessage;
  // The prefix is tested before the rest: `prj` and the empty text fail on the prefix, whereas
  // `prj_` passes it and fails on the missing KSUID.
  const Case cases[] = {
      {"prj_" + max, ""},
      {"prj_aWgEPTl1tmebfsQzFP4bxwgy80W", ksuid_msg},  // one above the largest KSUID
      {"prj_aWgEPTl1tmebfsQzFP4bxwgy81A", ksuid_msg},
      {"prj_" + std::string(27, '0'), ""},
      {"prj_" + std::string(27, 'z'), ksuid_msg},
      {"PRJ_" + max, prefix_msg},
      {"rep_" + max, prefix_msg},
      {"prj", prefix_msg},
      {"", prefix_msg},
      {"prj_", ksuid_msg},
      {"prj_" + std::string(26, '0'), ksuid_msg},
      {"prj_" + std::string(28, '0'), ksuid_msg},
      {"prj_" + std::string(26, '0') + "-", ksuid_msg},
  };
  for (const Case& c : cases) EXPECT_EQ(failure(fp::ProjectId::parse(c.text)), c.error) << c.text;
  EXPECT_EQ(failure(fp::RepositoryId::parse("prj_" + max)), "invalid repository id: must start with \"rep_\"");
  EXPECT_EQ(failure(fp::PatchId::parse("pat_x")), "invalid patch id: " + kKsuidMessage);
  EXPECT_EQ(failure(fp::RunId::parse("run")), "invalid run id: must start with \"run_\"");
}

TEST(PrefixedId, OrderAndEquality) {
  auto a = fp::ProjectId::parse("prj_" + std::string(27, '0')).value();
  // Differs from `a` only in the last digit, the smallest step there is between two ids.
  auto b = fp::ProjectId::parse("prj_" + std::string(26, '0') + "1").value();
  EXPECT_LT(a, b);
  EXPECT_EQ(a, fp::ProjectId::parse(a.str()).value());
  EXPECT_EQ(a.str(), "prj_" + std::string(27, '0'));
}

TEST(Ksuid, KnownVectorsRoundTrip) {
  // A published example KSUID with its timestamp and payload.
  auto k = fp::Ksuid::from_text("0ujtsYcgvSTl8PAuAdqWYSMnLOv");
  ASSERT_TRUE(k.has_value());
  EXPECT_EQ(k->timestamp(), 107608047u);
  const std::array<uint8_t, 16> payload = {0xB5, 0xA1, 0xCD, 0x34, 0xB5, 0xF9, 0x9D, 0x11,
                                           0x54, 0xFB, 0x68, 0x53, 0x34, 0x5C, 0x97, 0x35};
  // Building from the parts must give the same value as reading the text, and writing it must give
  // the text back, so both directions are tied to one known example.
  EXPECT_EQ(*k, fp::Ksuid::from_parts(107608047, payload));
  EXPECT_EQ(k->text(), "0ujtsYcgvSTl8PAuAdqWYSMnLOv");

  fp::Ksuid max;
  // The largest value there is. Its text must be accepted and the next one refused, not wrapped
  // round to a small value.
  max.bytes.fill(0xFF);
  EXPECT_EQ(max.text(), "aWgEPTl1tmebfsQzFP4bxwgy80V");
  EXPECT_EQ(fp::Ksuid{}.text(), std::string(27, '0'));
  EXPECT_FALSE(fp::Ksuid::from_text("aWgEPTl1tmebfsQzFP4bxwgy80W").has_value());
}

TEST(Ksuid, GeneratedIdsPassTheRuleAndDiffer) {
  auto a = fp::Ksuid::generate();
  auto b = fp::Ksuid::generate();
  ASSERT_TRUE(a.ok() && b.ok());
  // Both ids are normally made within the same second, so the timestamps alone would not tell them
  // apart; the random payload has to.
  EXPECT_NE(a.value(), b.value());
  EXPECT_TRUE(fp::ProjectId::parse("prj_" + a.value().text()).ok());
  EXPECT_TRUE(fp::RepositoryId::parse("rep_" + b.value().text()).ok());
  // Seconds since the KSUID epoch, so a date after 2020 is above this.
  EXPECT_GT(a.value().timestamp(), 1577836800u - fp::Ksuid::kEpoch);
}

TEST(FlowId, Rules) {
  const std::string msg = "invalid flow id: must be a lowercase ASCII slug of letters, digits, and single hyphens";
  // The longest accepted slug has 64 characters, and the list of refused ones holds its neighbour
  // of 65. A hyphen may stand only between two other characters, so it is refused at either end
  // and when doubled.
  for (std::string ok : {std::string("a"), std::string("a-b"), std::string("9x"), std::string(64, 'a')}) {
    EXPECT_EQ(failure(fp::FlowId::parse(ok)), "") << ok;
  }
  for (std::string bad : {std::string(""), std::string("-a"), std::string("a-"), std::string("a--b"),
                          std::string("A"), std::string(65, 'a'), std::string("a_b")}) {
    EXPECT_EQ(failure(fp::FlowId::parse(bad)), msg) << bad;
  }
}

TEST(ContentDigest, ParseRules) {
  // The prefix is matched with its case and before the digits are looked at, so `SHA256:` fails on
  // the prefix. Upper-case digits are refused as well, which leaves a digest only one spelling,
  // and `g` is the first letter past the hexadecimal ones.
  const std::string hex64(64, 'a');
  const std::string prefix_msg = "invalid digest: must start with sha256:";
  const std::string hex_msg = "invalid digest: must contain exactly 64 lowercase hexadecimal characters";
  struct Case {
    std::string text, error;
  } cases[] = {
      {"sha256:" + hex64, ""},
      {"sha256:" + std::string(64, 'A'), hex_msg},
      {"SHA256:" + hex64, prefix_msg},
      {"sha25", prefix_msg},
      {"sha256:" + std::string(63, 'a'), hex_msg},
      {"sha256:" + std::string(65, 'a'), hex_msg},
      {"sha256:" + std::string(63, 'a') + "g", hex_msg},
  };
  for (const Case& c : cases) EXPECT_EQ(failure(fp::ContentDigest::parse(c.text)), c.error) << c.text;
}

TEST(ContentDigest, FromBytes) {
  // The SHA-256 values of the empty input and of `abc` are well-known test vectors, so they check
  // the hash itself and not only the form of the text.
  EXPECT_EQ(fp::ContentDigest::from_bytes("").str(),
            "sha256:e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(fp::ContentDigest::from_bytes("abc").str(),
            "sha256:ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  std::string bytes(1000, '\0');
  auto d = fp::ContentDigest::from_bytes(bytes);
  // 7 characters of `sha256:` and 64 hexadecimal digits make 71.
  EXPECT_EQ(d.str().size(), 71u);
  EXPECT_EQ(fp::ContentDigest::parse(d.str()).value(), d);
}

// Length comes before form: 511 letters and `\b` make 513 bytes and fail on the size, not on the
// backslash. A leading backslash counts as an absolute path, a later one as a wrong separator.
// Components are judged from left to right, so `./a//b` fails on the dot and `a//./b` on the empty
// component.
TEST(RelativePath, RulesInOrder) {
  struct Case {
    std::string text, message;  // message "" = valid
  };
  // Some literals are split, as in `"a\x85" "b"`, because a hexadecimal escape would otherwise
  // take the following `b` as another digit. A lone `.` is valid as the root, `...` is an ordinary
  // name, and a drive is one letter before a colon, so `1:x` and `ab:c` pass.
  const Case cases[] = {
      {".", ""},
      {"", "must not be empty"},
      {std::string(512, 'a'), ""},
      {std::string(513, 'a'), "exceeds 512 bytes"},
      {std::string(511, 'a') + "\\b", "exceeds 512 bytes"},
      {"/a", "absolute and UNC paths are forbidden"},
      {"\\a", "absolute and UNC paths are forbidden"},
      {"C:/x", "Windows drive paths are forbidden"},
      {"c:", "Windows drive paths are forbidden"},
      {"z:y", "Windows drive paths are forbidden"},
      {"1:x", ""},
      {"ab:c", ""},
      {"a\\b", "must use forward slashes on every platform"},
      {"a%2Fb", "percent-encoded path components are forbidden"},
      {"a\xC2\x85" "b", "control characters are forbidden"},
      {"a\tb", "control characters are forbidden"},
      {"a\x85" "b", "must be valid UTF-8"},  // a file name from disk that is not text
      {"\xC0\xAF" "x", "must be valid UTF-8"},
      {"a\x7F", "control characters are forbidden"},
      {"a/", "empty path components are forbidden"},
      {"a//b", "empty path components are forbidden"},
      {"./a", "dot and parent traversal components are forbidden"},
      {"a/./b", "dot and parent traversal components are forbidden"},
      {"a/../b", "dot and parent traversal components are forbidden"},
      {"..", "dot and parent traversal components are forbidden"},
      {"./a//b", "dot and parent traversal components are forbidden"},
      {"a//./b", "empty path components are forbidden"},
      {"...", ""},
      {".git/config", ""},
      {"dir with space/file", ""},
      {"caf\xC3\xA9/\xE2\x82\xAC", ""},
  };
  for (const Case& c : cases) {
    auto r = fp::RelativeProjectPath::parse(c.text);
    EXPECT_EQ(failure(r), c.message.empty() ? "" : "invalid path: " + c.message) << c.text;
    if (r.ok()) {
      // An accepted path is kept as it was given, with nothing normalised.
      EXPECT_EQ(r.value().str(), c.text);
    }
  }
}

TEST(RelativePath, RootAndDebug) {
  EXPECT_EQ(fp::RelativeProjectPath::root().str(), ".");
  EXPECT_TRUE(fp::RelativeProjectPath::root().is_root());
  EXPECT_EQ(fp::RelativeProjectPath::parse("a\"b/c").value().debug(), R"(RelativeProjectPath("a\"b/c"))");
}

TEST(BoundedText, BoundsNulAndControls) {
  // Both bounds are inclusive, and a text that is too short gets the same message as one that is
  // too long.
  EXPECT_EQ(failure(fp::bounded_text("f", "", 1, 128)), "invalid f: must contain between 1 and 128 UTF-8 bytes");
  EXPECT_EQ(failure(fp::bounded_text("f", std::string(128, 'x'), 1, 128)), "");
  EXPECT_EQ(failure(fp::bounded_text("f", std::string(129, 'x'), 1, 128)),
            "invalid f: must contain between 1 and 128 UTF-8 bytes");
  // The explicit length keeps the NUL in the string; without it the text would end after `a`.
  EXPECT_EQ(failure(fp::bounded_text("f", std::string("a\0b", 3), 1, 128)), "invalid f: NUL characters are forbidden");
  EXPECT_EQ(failure(fp::bounded_text("f", "a\tb", 1, 128)), "");
  // The tab stands first, yet the NUL is reported, so the whole text is searched for NUL before
  // other controls are considered. A tab alone is refused here but accepted by bounded_text.
  EXPECT_EQ(failure(fp::bounded_opaque("f", std::string("\t\0", 2), 1, 128)), "invalid f: NUL characters are forbidden");
  EXPECT_EQ(failure(fp::bounded_opaque("f", "a\tb", 1, 128)), "invalid f: control characters are forbidden");
}

TEST(JsonReaders, StringsOnlyAndRuleTexts) {
  const std::string max = "aWgEPTl1tmebfsQzFP4bxwgy80V";
  auto id = fp::ProjectId::from_json(json::Value("prj_" + max));
  ASSERT_TRUE(id.ok());
  EXPECT_EQ(json::write(id.value().to_json()), "\"prj_" + max + "\"");

  // A value that is not a string fails in the JSON reader with the type message, before the id's
  // rules are tried; a string that breaks a rule gives the same text as the error's display().
  auto number = fp::ProjectId::from_json(json::Value(5));
  ASSERT_FALSE(number.ok());
  EXPECT_EQ(number.error(), "invalid type: integer `5`, expected a string");

  auto unprefixed = fp::ProjectId::from_json(json::Value(max));
  ASSERT_FALSE(unprefixed.ok());
  EXPECT_EQ(unprefixed.error(), "invalid project id: must start with \"prj_\"");

  EXPECT_EQ(fp::RelativeProjectPath::from_json(json::Value("../x")).error(),
            "invalid path: dot and parent traversal components are forbidden");
  EXPECT_EQ(fp::FlowId::from_json(json::Value(true)).error(), "invalid type: boolean `true`, expected a string");
  EXPECT_TRUE(fp::ContentDigest::from_json(json::Value(fp::ContentDigest::from_bytes("x").str())).ok());
}

}  // namespace
