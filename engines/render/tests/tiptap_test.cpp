// Rich text natively: link addresses kept or emptied, plain text layout.
#include <gtest/gtest.h>

#include "text/tiptap.hpp"

namespace {

namespace tx = fg::render::text;

// An address without a scheme is relative and is kept, and a known scheme is accepted in any
// letter case and returned as written. Browsers skip a leading space and tabs inside a scheme, so
// the check has to see through them as well.
TEST(RichText, LinkAddresses) {
  struct Case {
    const char* href;
    const char* kept;
  } cases[] = {
      {"https://x.org/a?b", "https://x.org/a?b"}, {"MAILTO:a@b.c", "MAILTO:a@b.c"}, {"/rel", "/rel"}, {"#top", "#top"},
      {"page.html", "page.html"},                 {"javascript:alert(1)", ""},      {" java\tscript:x", ""},
      {"data:text/html,x", ""},                   {"vbscript:x", ""},               {"", ""},
  };
  for (auto c : cases) EXPECT_EQ(tx::allowedHref(c.href), c.kept) << c.href;
}

TEST(RichText, PlainText) {
  auto doc = fg::json::parse(R"({"type":"doc","content":[{"type":"paragraph","content":[{"type":"text","text":"a"}]},
    {"type":"bulletList","content":[{"type":"listItem","content":[{"type":"paragraph","content":[
      {"type":"text","text":"b"},{"type":"hardBreak"},{"type":"text","text":"c"}]}]}]}]})");
  ASSERT_TRUE(doc.ok());
  // The list, its item and the paragraph inside it each open with a blank line, so three
  // separators of two newlines stand between a and b. A hard break adds a single newline.
  EXPECT_EQ(tx::tiptapToText(doc.value()).value(), "a\n\n\n\n\n\nb\nc");
  EXPECT_EQ(tx::tiptapToHtml(doc.value()).value(), "<p>a</p><ul><li><p>b<br>c</p></li></ul>");
}

}  // namespace
