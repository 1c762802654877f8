// Field, document, conversation and stored-content merges, and version
// vectors, on tables of small JSON cases.
#include <gtest/gtest.h>

#include "values.hpp"
#include "vectors.hpp"

namespace {

namespace m = fg::merge;
using fg::json::Value;

// The result is unwrapped without a test, so the literals in these tables must be valid JSON.
Value parse(const char* s) { return fg::json::parse(s).value(); }
template <class R>
std::string show(R&& r) {
  // Success and failure become one string, so a table row can expect either through the same
  // comparison.
  return r.ok() ? fg::json::stringify(r.value()) : "error: " + r.error();
}

TEST(MergeValues, Fields) {
  // A row gives local, base and remote in that order, then the whole answer as text, which also
  // pins the order of its keys.
  struct Case {
    const char *local, *base, *remote, *want;
  } cases[] = {
      {R"({"title":"A","done":false})", R"({"title":"a","done":false})", R"({"title":"a","done":true})",
       R"({"merged":{"title":"A","done":true},"conflicts":[],"hasConflicts":false})"},
      // Texts merge word by word; other values both changed keep local's.
      {R"({"t":"red fox","p":2})", R"({"t":"the fox","p":1})", R"({"t":"the cat","p":3})",
       R"({"merged":{"t":"red cat","p":2},"conflicts":["p"],"hasConflicts":true})"},
      {R"({"tags":["a","b"]})", R"({"tags":["a"]})", R"({"tags":["a","c"]})",
       R"({"merged":{"tags":["a","b"]},"conflicts":["tags"],"hasConflicts":true})"},
      // Deleted on one side, kept unchanged on the other: deleted; added on one: added.
      {R"({"a":1})", R"({"a":1,"b":2})", R"({"a":1,"b":2,"c":3})", R"({"merged":{"a":1,"c":3},"conflicts":[],"hasConflicts":false})"},
      {R"({"a":1})", "null", R"({"b":2})", R"({"merged":{"a":1,"b":2},"conflicts":[],"hasConflicts":false})"},
      {"[]", "{}", "{}", "error: mergeFieldLevel: local and remote must be objects"},
  };
  for (const auto& c : cases) EXPECT_EQ(show(m::mergeFields(parse(c.local), parse(c.base), parse(c.remote))), c.want) << c.local;
}

TEST(MergeValues, DocsBlockByBlock) {
  // Both sides edit the first block, local its first word and remote its second; remote alone
  // appends a rule at the end.
  const char* base = R"({"type":"doc","content":[{"type":"p","text":"one two"},{"type":"p","text":"three"}]})";
  const char* local = R"({"type":"doc","content":[{"type":"p","text":"ONE two"},{"type":"p","text":"three"}]})";
  const char* remote = R"({"type":"doc","content":[{"type":"p","text":"one TWO"},{"type":"p","text":"three"},{"type":"hr"}]})";
  // The last argument chooses how deep the merge goes. With false the twice-edited block is a
  // conflict as a whole; with true its words are merged, and "ONE two" with "one TWO" gives "ONE
  // TWO".
  EXPECT_EQ(show(m::mergeDocs(parse(local), parse(base), parse(remote), false)),
            R"({"regions":[{"local":[{"type":"p","text":"ONE two"}],"remote":[{"type":"p","text":"one TWO"}]},)"
            R"({"type":"clean","content":[{"type":"p","text":"three"},{"type":"hr"}]}],"hasConflicts":true})");
  EXPECT_EQ(show(m::mergeDocs(parse(local), parse(base), parse(remote), true)),
            R"({"regions":[{"type":"clean","content":[{"type":"p","text":"ONE TWO"},{"type":"p","text":"three"},{"type":"hr"}]}],"hasConflicts":false})");
  EXPECT_EQ(show(m::mergeDocs(parse(R"({"type":"doc"})"), parse(base), parse(remote), false)),
            "error: mergeDocs: the local document has no content list");
}

TEST(MergeValues, ConversationsKeepBothSidesMessages) {
  // Messages added on both sides after the shared one are kept, local's before remote's, without a
  // conflict.
  EXPECT_EQ(show(m::mergeConversation(parse(R"([{"id":1},{"id":2,"t":"mine"}])"), parse(R"([{"id":1}])"),
                                      parse(R"([{"id":1},{"id":3,"t":"theirs"}])"))),
            R"({"content":[{"id":1},{"id":2,"t":"mine"},{"id":3,"t":"theirs"}],"hasConflicts":false})");
  // One message edited apart: merged inside it, its words apart.
  EXPECT_EQ(show(m::mergeConversation(parse(R"([{"id":1,"t":"hi you"}])"), parse(R"([{"id":1,"t":"hello you"}])"),
                                      parse(R"([{"id":1,"t":"hello there"}])"))),
            R"({"content":[{"id":1,"t":"hi there"}],"hasConflicts":false})");
}

TEST(MergeValues, StoreContentReportsConflictPaths) {
  // Paths are JSON Pointers, so the slash inside the key y/z is written ~1. Local's value stays
  // where both changed: 2 over 5 in the object and 2 over 3 in the list. Only local changed x, so
  // that is no conflict.
  EXPECT_EQ(show(m::mergeStore(parse(R"({"a":{"x":1,"y/z":2},"n":[1,2]})"), parse(R"({"a":{"x":0,"y/z":0},"n":[1]})"),
                               parse(R"({"a":{"x":0,"y/z":5},"n":[1,3]})"))),
            R"({"content":{"a":{"x":1,"y/z":2},"n":[1,2]},"conflicts":["/a/y~1z","/n/1"],"hasConflicts":true})");
  // A null on one side is a change like others: it replaces the untouched 7.
  EXPECT_EQ(show(m::mergeStore(parse("7"), parse("7"), parse("null"))), R"({"content":null,"conflicts":[],"hasConflicts":false})");
}

TEST(MergeVectors, BumpsAndDominance) {
  const Value fv = parse(R"({"title":{"a":2,"b":1},"done":{"b":4}})");
  // The entity's vector takes, per device, the highest count among the fields: b has 1 and 4, so
  // 4.
  EXPECT_EQ(show(m::entityVector(fv)), R"({"a":2,"b":4})");
  EXPECT_EQ(show(m::bumpEntityVector(parse(R"({"a":2})"), "b")), R"({"a":2,"b":1})");
  // A bumped field gets one more than the device's highest count in the whole entity, not in that
  // field: b stands at 4, so title and the new due both get 5, while done is left alone.
  EXPECT_EQ(show(m::bumpFieldVersions(fv, parse(R"(["title","due"])"), "b")), R"({"title":{"a":2,"b":5},"done":{"b":4},"due":{"b":5}})");
  // The id gets no version, and title, missing from the data, keeps its own. Done gets a:3, since
  // a's highest count was 2.
  EXPECT_EQ(show(m::bumpAllFields(parse(R"({"id":"t1","done":true})"), fv, "a")), R"({"title":{"a":2,"b":1},"done":{"b":4,"a":3}})");
  // Equal vectors do not dominate, nor do vectors that are each ahead on one device; a null vector
  // counts as an empty one here.
  struct Case {
    const char *a, *b;
    bool want;
  } cases[] = {
      {R"({"a":2,"b":1})", R"({"a":1,"b":1})", true}, {R"({"a":1})", R"({"a":1})", false}, {R"({"a":2})", R"({"b":1})", false},
      {R"({"a":1,"b":0})", "{}", true}, {"{}", "null", false},
  };
  for (const auto& c : cases) EXPECT_EQ(m::strictlyDominates(parse(c.a), parse(c.b)).value(), c.want) << c.a << " over " << c.b;
  // A negative count is refused with the device named, rather than bumped to 0.
  EXPECT_EQ(show(m::bumpEntityVector(parse(R"({"a":-1})"), "a")), R"(error: the vector: the count of "a" is not a whole number from 0)");
  EXPECT_EQ(show(m::bumpEntityVector(parse("{}"), "")), "error: a device id is required");
}

}  // namespace
