// Row setups: made from a page's columns, applied to the same page, to a
// page of the same shape, and refused from another workbook version.
#include <gtest/gtest.h>

#include "sheets/row_setup.hpp"

namespace {

using fg::render::Result;
using fg::render::Value;
namespace sh = fg::render::sheets;

// Parses test JSON and reports a parse failure through EXPECT_TRUE, since the fatal ASSERT macros
// cannot be used in a function that returns a value. The caller then goes on with a default Value.
Value parse(std::string_view s) {
  auto v = fg::json::parse(s);
  EXPECT_TRUE(v.ok()) << v.error();
  return v.ok() ? v.value() : Value();
}
std::string text(const Value& v) { return fg::json::stringify(v); }

// The two pages share no column id, so p2 can only be matched by name. It has the same Task and
// due columns in another order and letter case, and no Notes column.
const char* kBook = R"({"version":1,"pages":[
  {"id":"p1","columns":[{"id":"c1","name":"Task"},{"id":"c2","name":"Due on","type":"date"},{"id":"c3","name":"Notes"}],"rows":[]},
  {"id":"p2","columns":[{"id":"x9","name":"due ON","type":"date"},{"id":"x1","name":"Task"}],"rows":[]}]})";

// The name is trimmed, and the output starts with title although the input named dueDate first.
// The empty priority chooses no column and leaves no entry.
TEST(RowSetup, MadeFromTheChosenColumnsInFieldOrder) {
  auto s = sh::rowSetupCreate(parse(kBook), "p1", "task", "  Weekly  ", parse(R"({"dueDate":"c2","title":"c1","priority":""})"));
  ASSERT_TRUE(s.ok()) << s.error();
  EXPECT_EQ(text(s.value()), R"({"kind":"task","name":"Weekly","workbookVersion":1,"fields":{"title":{"columnId":"c1","columnName":"Task"},"dueDate":{"columnId":"c2","columnName":"Due on"}}})");
}

// On p1 the stored ids match. On p2 no id does, so "Due on" finds x9 through "due ON", "Task"
// finds x1, and description is listed as missing because nothing there is named Notes.
TEST(RowSetup, AppliedByIdElseByNameWithWhatIsMissing) {
  auto s = sh::rowSetupCreate(parse(kBook), "p1", "task", "W", parse(R"({"title":"c1","dueDate":"c2","description":"c3"})")).value();
  EXPECT_EQ(text(sh::rowSetupApply(parse(kBook), "p1", s).value()), R"({"sources":{"title":"c1","dueDate":"c2","description":"c3"},"missing":[]})");
  EXPECT_EQ(text(sh::rowSetupApply(parse(kBook), "p2", s).value()), R"({"sources":{"title":"x1","dueDate":"x9"},"missing":["description"]})");
}

TEST(RowSetup, Refusals) {
  Value book = parse(kBook);
  auto setup = sh::rowSetupCreate(book, "p1", "event", "E", parse(R"({"date":"c2"})")).value();
  struct Case {
    const char* what;
    Result<Value> got;
    std::string_view error;
  };
  // Same page id but no columns, so the expected error shows that the version decides before
  // missing columns are reported.
  auto later = parse(R"({"version":2,"pages":[{"id":"p1","columns":[],"rows":[]}]})");
  // All the results are computed while the table is built; the loop only compares them, and the
  // error texts must match exactly.
  const Case cases[] = {
      {"another version", sh::rowSetupApply(later, "p1", setup), sh::kRowSetupIncompatible},
      {"not a setup", sh::rowSetupApply(book, "p1", parse(R"({"kind":"task"})")), sh::kRowSetupIncompatible},
      {"a field of the other kind", sh::rowSetupCanonical(parse(R"({"kind":"task","name":"T","workbookVersion":1,"fields":{"date":{"columnId":"c","columnName":"C"}}})")),
       "row setup: a task has no field date"},
      {"no name", sh::rowSetupCreate(book, "p1", "task", "  ", Value::object()), "row setup: give the setup a name"},
      {"an unknown column", sh::rowSetupCreate(book, "p1", "task", "T", parse(R"({"title":"zz"})")), "row setup: no column zz on the page"},
      {"an unknown page", sh::rowSetupCreate(book, "p3", "task", "T", Value::object()), "row setup: no page p3"},
  };
  for (const auto& c : cases) {
    ASSERT_FALSE(c.got.ok()) << c.what;
    EXPECT_EQ(c.got.error(), c.error) << c.what;
  }
}

}  // namespace
