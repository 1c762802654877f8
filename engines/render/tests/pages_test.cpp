// Pages natively: the hex rule, the one-per-page limits, the missing steps,
// block edits keeping the page whole, and the theme a page makes.
#include <gtest/gtest.h>

#include "pages/html.hpp"
#include "pages/page.hpp"

namespace {

namespace pg = fg::render::pages;
using fg::render::Value;

// Pages are composed from JSON, edited block by block, and read back as a compact shape, a theme
// definition, a list of links, HTML or text. An edit returns a new page and leaves the one passed
// in as it was, which lets the tests start several edits from the same page. Colours go through
// one hex rule, whether checked alone or set through the theme block. Refusals are compared by the
// code at their start or by their full text.
Value J(const char* text) {
  auto v = fg::json::parse(text);
  EXPECT_TRUE(v.ok()) << text;
  return v.ok() ? v.value() : Value();
}

std::string S(const Value& v) { return fg::json::stringify(v); }

// The atoms' kinds and ids, and whether the page ends with a paragraph.
std::string shape(const Value& page) {
  std::string out;
  for (const Value& n : page.find("doc")->find("content")->as_array()) {
    if (!out.empty()) out += ",";
    const Value* a = n.find("attrs");
    // A node with a kind in its attrs is a block and shows as "header:h"; one without shows its
    // type, such as "paragraph". A block is expected to have an id.
    out += a && a->find("kind") ? a->find("kind")->as_string() + ":" + a->find("id")->as_string() : n.find("type")->as_string();
  }
  return out;
}

TEST(Pages, HexRule) {
  struct Case {
    const char* colour;
    // A primary colour must be opaque. #abcf passes because its alpha is full, and that alpha is
    // dropped; #abc8 is refused as a primary but becomes #aabbcc88 otherwise, with its digits
    // doubled.
    bool primary;
    const char* want;  // the normalised colour, or the refusal's code
  } cases[] = {
      {"#2D5A27", true, "#2d5a27"},   {"#abc", true, "#aabbcc"},       {"#abcf", true, "#aabbcc"},
      {"#2d5a27ff", true, "#2d5a27"}, {"#abc8", false, "#aabbcc88"},   {"#2d5a2780", false, "#2d5a2780"},
      {"#abc8", true, "theme_token_not_opaque"},  {"#2d5a2780", true, "theme_token_not_opaque"},
      {"#12345", true, "page_theme_colour_not_hex"}, {"#1234567", false, "page_theme_colour_not_hex"},
      {"2d5a27", true, "page_theme_colour_not_hex"}, {"#ggg", false, "page_theme_colour_not_hex"},
      {"", false, "page_theme_colour_not_hex"},      {"red", true, "page_theme_colour_not_hex"},
  };
  for (const Case& c : cases) {
    auto r = pg::checkColour(Value(c.colour), c.primary);
    // The wanted text serves both outcomes. A colour accepted where a refusal was wanted still
    // fails, because its value is not the refusal's code.
    if (r.ok()) EXPECT_EQ(r.value(), c.want) << c.colour;
    else EXPECT_TRUE(r.error().starts_with(c.want)) << c.colour << " → " << r.error();
  }
  auto r = pg::checkColour(Value("#12345"), false);
  EXPECT_EQ(r.error(), "page_theme_colour_not_hex: Colors must be hex values like #2d5a27.");
  // A value that is not a string is refused, not converted.
  EXPECT_FALSE(pg::checkColour(Value(int64_t(5)), false).ok());
}

TEST(Pages, OnePerPageKinds) {
  for (const char* kind : {"header", "schedule", "theme"}) {
    Value page = pg::compose(Value(), J("[]"), Value(), Value()).value();
    Value atom = Value::object();
    // Just the kind is given; the missing id and block are filled in.
    atom.set("kind", Value(kind));
    auto once = pg::addBlock(page, atom, std::nullopt);
    ASSERT_TRUE(once.ok()) << once.error();
    auto twice = pg::addBlock(once.value(), atom, std::nullopt);
    ASSERT_FALSE(twice.ok()) << kind;
    EXPECT_EQ(twice.error(), std::string("page_block_limit: ") + kind);
    // Composing two at once is refused the same way.
    Value both = Value::array();
    both.push(atom), both.push(atom);
    EXPECT_EQ(pg::compose(Value(), both, Value(), Value()).error(), std::string("page_block_limit: ") + kind);
  }
  Value many = Value::array();
  for (int i = 0; i < 3; ++i) many.push(J(R"j({"kind":"text"})j"));
  // Text blocks have no such limit. Those without an id are numbered in order, and a paragraph is
  // added after the last block.
  EXPECT_EQ(shape(pg::compose(Value(), many, Value(), Value()).value()), "text:block-1,text:block-2,text:block-3,paragraph");
}

TEST(Pages, MissingSteps) {
  struct Case {
    const char* kind;
    const char* block;
    // Empty when nothing is missing. A name of spaces, a category without items and a link without
    // a value count as missing, while a tagline or a link is enough for a header without a name.
    const char* step;
  } cases[] = {
      {"header", "{}", "add a name"},
      {"header", R"j({"name":"  "})j", "add a name"},
      {"header", R"j({"tagline":"Fresh bread"})j", ""},
      {"header", R"j({"links":[{"kind":"instagram","value":"@bakery"}]})j", ""},
      {"text", "{}", "add text"},
      {"text", R"j({"content":"Hello"})j", ""},
      {"inventory", R"j({"categories":[{"name":"Bread","items":[]}]})j", "add items"},
      {"inventory", R"j({"categories":[{"name":"Bread","items":[{"name":"Rye","price":4.5}]}]})j", ""},
      {"links", R"j({"links":[{"kind":"website","value":""}]})j", "add links"},
      {"gallery", "{}", "add images"},
      {"faq", R"j({"items":[{"question":"Open Sundays?","answer":""}]})j", ""},
      {"image", "{}", "choose an image"},
      {"action", R"j({"url":"https://x.org"})j", "set the button label"},
      {"file", "{}", "choose a File"},
      {"stream", "{}", "choose a script"},
      {"form", "{}", "add fields"},
      {"schedule", "{}", ""}, {"divider", "{}", ""}, {"tasks", "{}", ""}, {"notes", "{}", ""}, {"theme", "{}", ""},
  };
  for (const Case& c : cases) {
    Value block = pg::defaultBlock(c.kind).value();
    Value given = J(c.block);
    // The given keys replace those of the default block whole, so {} tests the block as it is
    // first added.
    for (const auto& [k, v] : given.as_object()) block.set(k, v);
    EXPECT_EQ(pg::missingStep(c.kind, block), c.step) << c.kind << " " << c.block;
  }
}

TEST(Pages, BlockEdits) {
  Value page = pg::compose(J(R"j({"title":"Bakery"})j"),
                           J(R"j([{"type":"paragraph","content":[{"type":"text","text":"Hi"}]},
                                 {"id":"h","kind":"header","block":{"name":"Rye & Co"}},
                                 {"id":"t","kind":"tasks"}])j"),
                           Value(), Value())
                   .value();
  // The page would end with a block, so compose adds a paragraph after it.
  EXPECT_EQ(shape(page), "paragraph,header:h,tasks:t,paragraph");
  EXPECT_EQ(page.find("title")->as_string(), "Bakery");

  // Added at the end, before the paragraph that only holds the end.
  Value withText = pg::addBlock(page, J(R"j({"id":"x","kind":"text","block":{"content":"Open daily"}})j"), std::nullopt).value();
  EXPECT_EQ(shape(withText), "paragraph,header:h,tasks:t,text:x,paragraph");
  // The index counts paragraphs as well as blocks, so 0 comes before the opening paragraph.
  EXPECT_EQ(shape(pg::addBlock(page, J(R"j({"id":"d","kind":"divider"})j"), 0).value()), "divider:d,paragraph,header:h,tasks:t,paragraph");

  // The offset counts places: x stands at index 3, and -2 takes it to 1, ahead of the header. A
  // move beyond the start, like -10 below, stops at 0.
  Value moved = pg::moveBlock(withText, "x", -2).value();
  EXPECT_EQ(shape(moved), "paragraph,text:x,header:h,tasks:t,paragraph");
  EXPECT_EQ(shape(pg::moveBlock(moved, "x", -10).value()), "text:x,paragraph,header:h,tasks:t,paragraph");

  // Removing the last atom leaves the paragraph after it; removing the
  // only content still leaves one to type in.
  EXPECT_EQ(shape(pg::removeBlock(page, "t").value()), "paragraph,header:h,paragraph");
  Value only = pg::compose(Value(), J(R"j([{"id":"a","kind":"divider"}])j"), Value(), Value()).value();
  EXPECT_EQ(shape(only), "divider:a,paragraph");
  EXPECT_EQ(shape(pg::removeBlock(only, "a").value()), "paragraph");

  Value updated = pg::updateBlock(page, "h", J(R"j({"tagline":"Since 1990"})j")).value();
  // Index 1, since the opening paragraph is at 0. The update merges its keys into the block: the
  // tagline is added and the name stays.
  const Value& header = *updated.find("doc")->find("content")->as_array()[1].find("attrs")->find("block");
  EXPECT_EQ(header.find("name")->as_string(), "Rye & Co");
  EXPECT_EQ(header.find("tagline")->as_string(), "Since 1990");

  EXPECT_EQ(pg::removeBlock(page, "nope").error(), "page_block_not_found: nope");
  // An id given by the caller must be free; it is refused and not renumbered.
  EXPECT_EQ(pg::addBlock(page, J(R"j({"id":"h","kind":"text"})j"), std::nullopt).error(), "page_block_id_taken: h");
  EXPECT_EQ(pg::addBlock(page, J(R"j({"kind":"banner"})j"), std::nullopt).error(), "page_block_kind_unknown: banner");
  // The content must be a list of nodes, and in the next check the page itself must be an object.
  EXPECT_TRUE(pg::readPage(J(R"j({"doc":{"type":"doc","content":{}}})j")).error().starts_with("page_invalid"));
  EXPECT_TRUE(pg::readPage(J(R"j([1])j")).error().starts_with("page_invalid"));
}

TEST(Pages, ThemeBlock) {
  Value page = pg::compose(Value(), J("[]"), Value(), Value()).value();
  EXPECT_TRUE(pg::themeDefinition(page).error().starts_with("page_theme_missing"));
  EXPECT_EQ(pg::setTheme(page, J(R"j({"primary":"#12345"})j")).error(),
            "page_theme_colour_not_hex: Colors must be hex values like #2d5a27.");
  // This colour is valid hex but half transparent, so the refusal names the field instead. The
  // accent below has the same alpha and is accepted.
  EXPECT_EQ(pg::setTheme(page, J(R"j({"primary":"#2d5a2780"})j")).error(), "theme_token_not_opaque: primary");

  Value themed = pg::setTheme(page, J(R"j({"palette":"cool","primary":"#2A6","accent":"#c8a24a80"})j")).value();
  // A page without a theme block gets one with a fixed id, placed before the closing paragraph.
  EXPECT_EQ(shape(themed), "theme:block-theme,paragraph");
  const Value& block = *themed.find("doc")->find("content")->as_array()[0].find("attrs")->find("block");
  EXPECT_EQ(block.find("primary")->as_string(), "#22aa66");
  EXPECT_EQ(block.find("accent")->as_string(), "#c8a24a80");

  Value def = pg::themeDefinition(themed).value();
  EXPECT_EQ(def.find("group")->as_string(), "light");
  // The accentPrimary token comes from the block's primary, not from its accent. No background was
  // given, yet the definition has one.
  EXPECT_EQ(def.find("colors")->find("accentPrimary")->as_string(), "#22aa66");
  EXPECT_EQ(def.find("colors")->find("bgPrimary")->as_string(), "#f3f7fb");

  // Setting it again changes the one block rather than adding a second.
  Value dark = pg::setTheme(themed, J(R"j({"palette":"dark","primary":"#8b9cf7"})j")).value();
  EXPECT_EQ(shape(dark), "theme:block-theme,paragraph");
  EXPECT_EQ(pg::themeDefinition(dark).value().find("group")->as_string(), "dark");

  Value project = pg::project(dark).value();
  // Lists the kinds that have reached their limit on this page. It has a theme but no header or
  // schedule, so the theme stands alone.
  EXPECT_EQ(S(*project.find("full")), R"j(["theme"])j");
  EXPECT_EQ(project.find("theme")->find("group")->as_string(), "dark");
}

TEST(Pages, LinksAndHtml) {
  Value page = pg::compose(J(R"j({"title":"A <b> page"})j"),
                           J(R"j([{"type":"paragraph","content":[{"type":"text","text":"site","marks":[{"type":"link","attrs":{"href":"https://rye.example"}}]}]},
                                 {"id":"h","kind":"header","block":{"name":"Rye <&>","links":[{"kind":"instagram","value":"https://instagram.com/rye"}]}},
                                 {"id":"a","kind":"action","block":{"label":"Order","url":"javascript:alert(1)"}},
                                 {"id":"i","kind":"inventory","block":{"categories":[{"name":"Bread","items":[{"name":"Rye","price":4.5}]}]}}])j"),
                           Value(), Value())
                   .value();
  Value all = pg::linkInventory(page, "", 0).value();
  // One link from the marked text, one from the header and one from the action's address. The
  // limit of 0 means no limit, while the 1 used below cuts the list to one.
  ASSERT_EQ(all.as_array().size(), 3u);
  // The search ignores case: INSTA finds instagram.
  EXPECT_EQ(S(pg::linkInventory(page, "INSTA", 10).value()),
            R"j([{"href":"https://instagram.com/rye","label":"instagram","blockId":"h","kind":"header"}])j");
  EXPECT_EQ(pg::linkInventory(page, "", 1).value().as_array().size(), 1u);

  std::string html = pg::toHtml(page, "").value();
  EXPECT_NE(html.find("<title>A &lt;b&gt; page</title>"), std::string::npos);
  EXPECT_NE(html.find("<main><p><a target=\"_blank\""), std::string::npos);
  EXPECT_NE(html.find("<h1>Rye &lt;&amp;&gt;</h1>"), std::string::npos);
  EXPECT_NE(html.find("class=\"fg-button fg-button-primary\" href=\"\""), std::string::npos) << "script addresses are emptied";
  // The price 4.5 is written with two decimals.
  EXPECT_NE(html.find("<span class=\"fg-price\">4.50</span>"), std::string::npos);
  EXPECT_NE(html.find("</main></body></html>"), std::string::npos);
  // Blocks are parted by a blank line. Links give their words and not their addresses, and the
  // inventory gives its item's name without the category or the price. The page's title is left
  // out.
  EXPECT_EQ(pg::toText(page).value(), "site\n\nRye <&>\n\nOrder\n\nRye");
}

}  // namespace
