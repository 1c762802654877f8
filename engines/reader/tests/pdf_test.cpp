// The PDF parser on small files made here: syntax, cross-reference forms,
// incremental updates, damage, encryption and text.
#include <gtest/gtest.h>

#include "pdf/document.hpp"
#include "pdf/lexer.hpp"
#include "reader_document.hpp"

namespace {

using namespace fg::reader;
using namespace fg::reader::pdf;

TEST(Lexer, ReadsObjects) {
  std::string src = "<< /A 1 /B (a\\(b\\)\\101\\n) /C <48 65 6c6c6f> /N#20x [1 2 0 R -3.5 .5 true null] >>";
  Lexer lx(asBytes(src));
  auto o = lx.readObject();
  ASSERT_TRUE(o.ok()) << o.error();
  EXPECT_EQ(o.value().get("A").asInt(), 1);
  EXPECT_EQ(o.value().get("B").text(), "a(b)A\n");
  EXPECT_EQ(o.value().get("C").text(), "Hello");
  const Array& a = o.value().get("N x").items();
  ASSERT_EQ(a.size(), 6u);
  EXPECT_TRUE(a[1].isRef());
  EXPECT_EQ(a[1].asRef().num, 2u);
  EXPECT_DOUBLE_EQ(a[2].asNumber(), -3.5);
  EXPECT_DOUBLE_EQ(a[3].asNumber(), 0.5);
}

}  // namespace
