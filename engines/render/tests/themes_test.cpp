// Themes natively: colour parsing, the refusals of the theme check, and
// tokens from a seed that pass it in both modes.
#include <gtest/gtest.h>

#include "themes/themes.hpp"

namespace {

namespace th = fg::render::themes;
using fg::render::Value;

// Takes the value unchecked, so it suits only literals known to be valid JSON.
Value J(const char* text) { return fg::json::parse(text).value(); }

// Each capital starts a new word after a hyphen, and the prefix --fg- comes first, so bgPrimary
// becomes --fg-bg-primary.
TEST(Themes, CssNames) {
  EXPECT_EQ(th::cssName("bgPrimary"), "--fg-bg-primary");
  EXPECT_EQ(th::cssName("accentHover"), "--fg-accent-hover");
  EXPECT_EQ(th::cssName("codeKeyword"), "--fg-code-keyword");
}

// The group must agree with the colours: dark text on a white background cannot be called dark,
// nor the reverse. The two base colours must be opaque hex, so both an alpha part and rgb() are
// refused, while another token that is not hex gets an error of its own.
TEST(Themes, DefinitionChecks) {
  struct Case {
    const char* definition;
    const char* refusal;  // empty: accepted
  } cases[] = {
      {R"j({"group":"light","colors":{"bgPrimary":"#ffffff","fgPrimary":"#111111"}})j", ""},
      {R"j({"group":"dark","colors":{"bgPrimary":"#111","fgPrimary":"#eee"}})j", ""},
      {R"j({"group":"dark","colors":{"bgPrimary":"#ffffff","fgPrimary":"#111111"}})j", "theme_group_mismatch:"},
      {R"j({"group":"light","colors":{"bgPrimary":"#111111","fgPrimary":"#eeeeee"}})j", "theme_group_mismatch:"},
      {R"j({"group":"light","colors":{"bgPrimary":"#ffffff80","fgPrimary":"#111111"}})j", "theme_token_not_opaque: bgPrimary"},
      {R"j({"group":"light","colors":{"bgPrimary":"#ffffff","fgPrimary":"rgb(0,0,0)"}})j", "theme_token_not_opaque: fgPrimary"},
      {R"j({"group":"light","colors":{"bgPrimary":"#ffffff","fgPrimary":"#000","accentPrimary":"blue"}})j", "theme_token_not_hex: accentPrimary"},
      {R"j({"group":"sepia","colors":{"bgPrimary":"#ffffff","fgPrimary":"#000"}})j", "theme_group_invalid"},
  };
  for (const Case& c : cases) {
    auto r = th::validateDefinition(J(c.definition));
    // An empty refusal marks a definition that should be accepted.
    if (!*c.refusal) {
      ASSERT_TRUE(r.ok()) << c.definition << " → " << r.error();
      // A definition may give only the two base colours; the check has to return a value for each
      // token in kTokens.
      for (auto token : th::kTokens) EXPECT_TRUE(r.value().find("colors")->find(token)) << token;
    } else {
      ASSERT_FALSE(r.ok()) << c.definition;
      // Only the start is compared, so the detail after the code can be reworded without breaking
      // the test.
      EXPECT_TRUE(r.error().starts_with(c.refusal)) << r.error();
    }
  }
}

// Black and white have no hue to work with and sit at the ends of the lightness range, and #ff0
// covers the short form and a very bright colour. Each seed is tried in both modes and at both
// contrast levels, 20 themes in all.
TEST(Themes, SeedsPassTheirOwnCheck) {
  for (const char* seed : {"#2d5a27", "#8b9cf7", "#ff0", "#000000", "#ffffff"})
    for (const char* mode : {"light", "dark"})
      for (const char* level : {"normal", "high"}) {
        auto t = th::tokensFromSeed(seed, mode, level);
        ASSERT_TRUE(t.ok()) << t.error();
        Value def = Value::object();
        def.set("group", Value(mode));
        def.set("colors", t.value());
        // The generated colours go through the same check as a theme written by hand.
        auto checked = th::validateDefinition(def);
        ASSERT_TRUE(checked.ok()) << seed << " " << mode << ": " << checked.error();
        auto bg = *th::parseHex(t.value().find("bgPrimary")->as_string());
        auto fg = *th::parseHex(t.value().find("fgPrimary")->as_string());
        // Even the normal level must reach 7:1 for text on the background, well above the 4.5:1 at
        // which a warning starts.
        EXPECT_GE(th::contrast(bg, fg), 7.0) << seed << " " << mode;
        EXPECT_TRUE(th::definitionWarnings(def).value().as_array().empty()) << seed << " " << mode << " " << level;
      }
  // Five digits are neither the short nor the long hex form.
  EXPECT_TRUE(th::tokensFromSeed("#12345", "light", "normal").error().starts_with("theme_seed_not_hex"));
}

TEST(Themes, WarningsNameTheWeakPairs) {
  auto w = th::definitionWarnings(J(R"j({"group":"light","colors":{"bgPrimary":"#ffffff","fgPrimary":"#777777","accentPrimary":"#eeeeee"}})j"));
  ASSERT_TRUE(w.ok());
  std::string all;
  for (const Value& s : w.value().as_array()) all += s.as_string() + "|";
  // #777777 on white is about 4.48:1. The message cuts the figure to 4.4 because rounding to 4.5
  // would contradict "under 4.5:1".
  EXPECT_NE(all.find("fgPrimary on bgPrimary has a contrast of 4.4:1, under 4.5:1"), std::string::npos) << all;
  EXPECT_NE(all.find("accentPrimary on bgPrimary"), std::string::npos) << all;
}

}  // namespace
