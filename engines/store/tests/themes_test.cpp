// Theme Files: made, customised and updated in the folder of their group,
// with the definition's shape refused where a theme could not be applied.
#include <gtest/gtest.h>

#include "json.hpp"
#include "themes/themes.hpp"

namespace {

namespace th = fg::store::themes;
using fg::json::Value;
// Checks that a theme definition becomes a catalog entry plus a stored body, and that a definition
// breaking a rule gives an error. The entry made by create feeds the later steps: with its body
// put back as content it goes to customize, and as it stands to update. JSON literals pass through
// j, which takes the parsed value directly, so a literal here has to parse.
Value j(const char* t) { return fg::json::parse(t).value(); }
constexpr const char* kNow = "2026-01-02T03:04:05.000Z";
const Value kIds = j(R"({"body":"payload-1"})");

TEST(ThemeFiles, CreateCustomizeUpdate) {
  Value made = th::create(j(R"({"name":"  Bakery  ","group":"light","colors":{"bgPrimary":"#fbf6ef","fgPrimary":"#2b2118","accentSubtle":"#c8a24a80"}})"),
                          "theme-1", kNow, "human", kIds).value();
  const Value& c = *made.find("catalog");
  EXPECT_EQ(c.find("format")->as_string(), "theme");
  EXPECT_EQ(c.find("title")->as_string(), "Bakery");
  EXPECT_EQ(c.find("folderId")->as_string(), "folder-system-themes-light");
  const std::string body = made.find("payloads")->as_array()[0].find("content")->as_string();
  // The trimmed name is what gets stored, and the colours keep the order they were given in.
  EXPECT_EQ(body, R"({"name":"Bakery","group":"light","colors":{"bgPrimary":"#fbf6ef","fgPrimary":"#2b2118","accentSubtle":"#c8a24a80"}})");

  // create returns the entry and its body apart, so the body is set as content before customize
  // reads the theme.
  Value opened = c;
  opened.set("content", Value(body));
  Value custom = th::customize(opened, j(R"({"name":"Night bakery","colors":{"accentPrimary":"#8b9cf7"}})"), "theme-2", kNow, "", kIds).value();
  EXPECT_EQ(custom.find("catalog")->find("title")->as_string(), "Night bakery");
  // The new colour lands after the copied ones, and the body records theme-1 as the theme it was
  // copied from.
  EXPECT_NE(custom.find("payloads")->as_array()[0].find("content")->as_string().find(R"("accentPrimary":"#8b9cf7"},"sourceFileId":"theme-1")"),
            std::string::npos);

  // The group decides the folder: going from light to dark moves the entry to the dark folder.
  Value dark = th::update(c, j(R"({"name":"Bakery","group":"dark","colors":{"bgPrimary":"#17171a","fgPrimary":"#ececef"}})"), kNow,
                          j(R"({"body":"payload-2"})")).value();
  EXPECT_EQ(dark.find("catalog")->find("folderId")->as_string(), "folder-system-themes-dark");
}

TEST(ThemeFiles, Refusals) {
  struct Case {
    const char* definition;
    const char* code;
  } cases[] = {
      {R"({"name":"","group":"light","colors":{"bgPrimary":"#ffffff","fgPrimary":"#000000"}})", "v2_theme_name_invalid"},
      {R"({"name":"x","group":"sepia","colors":{"bgPrimary":"#ffffff","fgPrimary":"#000000"}})", "v2_theme_group_invalid"},
      {R"({"name":"x","group":"light","colors":{"bgPrimary":"#ffffff"}})", "v2_theme_color_invalid"},
      {R"({"name":"x","group":"light","colors":{"bgPrimary":"#ffffff80","fgPrimary":"#000000"}})", "v2_theme_color_invalid"},
      {R"({"name":"x","group":"light","colors":{"bgPrimary":"#FFFFFF","fgPrimary":"#000000"}})", "v2_theme_color_invalid"},
      {R"({"name":"x","group":"light","colors":{"bgPrimary":"#ffffff","fgPrimary":"#000","x":"#000000"}})", "v2_theme_color_invalid"},
      {R"({"name":"x","group":"light","colors":{"bgPrimary":"#ffffff","fgPrimary":"#000000","--x":"#000000"}})", "v2_theme_color_invalid"},
      {R"([])", "v2_theme_definition_invalid"},
  };
  // Eight digits pass for accentSubtle above, but bgPrimary is refused with them, as it is in
  // capitals.
  for (const Case& c : cases) {
    auto r = th::create(j(c.definition), "t", kNow, "human", kIds);
    ASSERT_FALSE(r.ok()) << c.definition;
    // Just the code at the start is compared, so the detail after it may change freely.
    EXPECT_TRUE(r.error().starts_with(c.code)) << r.error();
  }
  EXPECT_FALSE(th::update(j(R"({"id":"n","format":"markdown"})"), j("{}"), kNow, kIds).ok());
}

}  // namespace
