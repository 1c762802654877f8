// Merges: the three-way text merge as a case table, a file's merged body
// and conflicting regions, the same record from either copy, a folder's
// fields, and resolving the regions.
#include <gtest/gtest.h>

#include "json.hpp"
#include "files/files.hpp"
#include "merge/merge.hpp"

namespace {

namespace mg = fg::store::merge;
using fg::json::Value;

// Takes the parsed value without checking for failure, so it is meant for literals known to be
// valid JSON.
Value j(const std::string& text) { return fg::json::parse(text).value(); }
std::string s(const Value& v) { return fg::json::stringify(v); }

TEST(Merge, TextCases) {
  // The sides stand in the order mergeText takes them: local, base, remote. In the last row local
  // rewrites "b" while remote adds "c" right after it; the two changes touch, so they form one
  // region, and the result is local's "B" followed by remote's "b" and "c". Changes with an
  // untouched line between them, as in the third row, merge without conflict.
  struct Case {
    const char* name;
    const char* local;
    const char* base;
    const char* remote;
    const char* text;
    bool conflicted;
  } cases[] = {
      {"local unchanged takes remote", "a\nb\n", "a\nb\n", "a\nB\n", "a\nB\n", false},
      {"remote unchanged takes local", "A\nb\n", "a\nb\n", "a\nb\n", "A\nb\n", false},
      {"apart edits both kept", "A\nb\nc\n", "a\nb\nc\n", "a\nb\nC\n", "A\nb\nC\n", false},
      {"same change taken once", "a\nX\n", "a\nb\n", "a\nX\n", "a\nX\n", false},
      {"same line changed apart keeps both, local first", "a\nmine\nc\n", "a\nb\nc\n", "a\ntheirs\nc\n", "a\nmine\ntheirs\nc\n", true},
      {"inserts at one place conflict", "a\nL\nz\n", "a\nz\n", "a\nR\nz\n", "a\nL\nR\nz\n", true},
      {"edit against delete keeps the edit", "a\nedited\nc\n", "a\nb\nc\n", "a\nc\n", "a\nedited\nc\n", true},
      {"delete on one side only", "a\nc\n", "a\nb\nc\n", "a\nb\nc\nd\n", "a\nc\nd\n", false},
      {"no final break unless a side has one", "x\ny", "x", "x\nz", "x\ny\nz", true},
      {"empty base keeps both whole", "one", "", "two\n", "one\ntwo\n", true},
      {"astral characters pass whole", "😀 a\nb\nc\n", "a\nb\nc\n", "a\nb\nc 🎉\n", "😀 a\nb\nc 🎉\n", false},
      {"crlf lines compare as written", "A\r\nb\r\nc\r\n", "a\r\nb\r\nc\r\n", "a\r\nb\r\nC\r\n", "A\r\nb\r\nC\r\n", false},
      {"an edit beside an insert conflicts", "a\nB\n", "a\nb\n", "a\nb\nc\n", "a\nB\nb\nc\n", true},
  };
  for (const auto& c : cases) {
    auto m = mg::mergeText(c.local, c.base, c.remote);
    EXPECT_EQ(m.text, c.text) << c.name;
    EXPECT_EQ(m.conflicted, c.conflicted) << c.name;
  }
  // Two regions with unchanged lines between them, to see how positions are counted.
  auto m = mg::mergeText("a\nmine\nc\nd\nL2\n", "a\nb\nc\nd\n", "a\ntheirs\nc\nd\nR2\n");
  ASSERT_EQ(m.conflicts.size(), 2u);
  EXPECT_EQ(m.conflicts[0].line, 1u);
  // Lines count from 0 in the merged text, not in either side. The result is a, mine, theirs, c,
  // d, L2, R2, so the second region starts at 5; the line that the first region added has pushed
  // it down by one.
  EXPECT_EQ(m.conflicts[1].line, 5u);
  EXPECT_EQ(m.text, "a\nmine\ntheirs\nc\nd\nL2\nR2\n");
}

// Builds a body with its reference. The byteLength is taken from the content because mergeFile
// refuses a body whose length differs from it, and the content passes through stringify so that
// its line breaks are escaped.
std::string body(const char* id, const std::string& content) {
  return R"({"bodyRef":{"id":")" + std::string(id) + R"(","byteLength":)" + std::to_string(content.size()) +
         R"(,"mediaType":"text/markdown"},"content":)" + s(Value(content)) + "}";
}

// Local and remote are raw JSON, which lets a test hand in a broken body. The base text is fixed
// to "# Plan" and "milk"; passing a null base writes null for it.
Value input(const std::string& local, const std::string& remote, const char* base = "b0") {
  // The title is "x" and not locked, so a merge is free to rename the file from its heading.
  const std::string file = R"({"id":"f1","format":"markdown","title":"x","titleLocked":false,"updatedAt":"2026-01-02"})";
  return j(R"({"file":)" + file + R"(,"base":)" + (base ? body(base, "# Plan\nmilk\n") : "null") + R"(,"local":)" + local +
           R"(,"remote":)" + remote + "}");
}

TEST(Merge, FileBodyMergedWithRegionsAndOneNameFromEitherCopy) {
  // Both sides add a different third line at the same place, which gives exactly one region.
  Value m = mg::mergeFile(input(body("l1", "# Plan\nmilk\neggs\n"), body("r1", "# Plan\nmilk\nbread\n"))).value();
  // This refers into m, so m must stay alive and unchanged while c is in use.
  const Value& c = *m.find("catalog");
  EXPECT_TRUE(m.find("hasConflicts")->as_bool());
  EXPECT_EQ(s(*c.find("conflictRegions")), R"([{"line":2,"local":"eggs","remote":"bread"}])");
  EXPECT_EQ(c.find("title")->as_string(), "Plan");
  // The sync base points at the local body: "# Plan", "milk" and "eggs" with their breaks are 7 +
  // 5 + 5 = 17 bytes.
  EXPECT_EQ(s(*c.find("syncBase")), R"({"bodyRef":{"id":"l1","byteLength":17,"mediaType":"text/markdown"},"updatedAt":"2026-01-02"})");
  // The merged text equals neither side, so it needs a body of its own, and that is the one
  // payload to store.
  ASSERT_EQ(m.find("payloads")->as_array().size(), 1u);
  EXPECT_EQ(m.find("payloads")->as_array()[0].find("content")->as_string(), "# Plan\nmilk\neggs\nbread\n");
  // Two copies merging the same two bodies write the same record.
  Value again = mg::mergeFile(input(body("l1", "# Plan\nmilk\neggs\n"), body("r1", "# Plan\nmilk\nbread\n"))).value();
  // Nothing random or time-based may enter the result, the new body's id included. Otherwise two
  // devices merging the same pair would each create a different body and then conflict again.
  EXPECT_EQ(s(again), s(m));
  EXPECT_EQ(c.find("bodyRef")->find("id")->as_string().rfind("merge-", 0), 0u);

  // A merge equal to a side keeps that side's body: nothing new to store.
  Value same = mg::mergeFile(input(body("l1", "# Plan\nmilk\n"), body("r1", "# Plan\nmilk\nbread\n"))).value();
  // Local equals the base, so the result is the remote text and its existing body r1 is reused.
  EXPECT_EQ(same.find("catalog")->find("bodyRef")->find("id")->as_string(), "r1");
  EXPECT_TRUE(same.find("payloads")->as_array().empty());
  EXPECT_FALSE(same.find("catalog")->find("hasConflicts")->as_bool());
  // With no conflict the field is left out altogether; it is not an empty array.
  EXPECT_EQ(same.find("catalog")->find("conflictRegions"), nullptr);

  // The first row claims 9 bytes for a body of one byte. The other two fail on the shape of the
  // input, one for a missing field and one for a field the input does not know.
  struct Bad {
    Value in;
    const char* error;
  } bad[] = {
      {input(body("l1", "x"), R"({"bodyRef":{"id":"r","byteLength":9,"mediaType":"text/markdown"},"content":"y"})"),
       "v2_file_invalid_merge_input: a body's length differs from its reference"},
      {j(R"({"file":{"id":"f"},"local":{"content":"x"},"remote":null})"), "V2FileBodyInput: missing field `bodyRef`"},
      {j(R"({"file":{"id":"f"},"extra":1})"), "V2FileMergeInput: unknown field `extra`"},
  };
  for (const auto& b : bad) {
    auto r = mg::mergeFile(b.in);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), b.error);
  }
}

TEST(Merge, FolderAndResolution) {
  Value a = j(R"({"id":"d","name":"Old","parentId":null,"updatedAt":"2026-01-01"})");
  // The newer copy names the folder as its own parent, which would make a loop in the tree.
  Value b = j(R"({"id":"d","name":"New","parentId":"d","updatedAt":"2026-01-02"})");
  // Swapping the arguments must not matter, since each device sees its own copy as the first one.
  EXPECT_EQ(s(mg::mergeFolder(a, b).value()), s(mg::mergeFolder(b, a).value()));
  // Name and time come from the newer copy, but the parent ends up null instead of the folder's
  // own id.
  EXPECT_EQ(s(mg::mergeFolder(a, b).value()), R"({"id":"d","name":"New","parentId":null,"updatedAt":"2026-01-02"})");
  // Two records with different ids are not copies of one folder, so there is nothing to merge.
  EXPECT_EQ(mg::mergeFolder(a, j(R"({"id":"e"})")).error(), "v2_folder_merge_mismatch");

  Value merged = mg::mergeFile(input(body("l1", "# Plan\nmilk\neggs\n"), body("r1", "# Plan\nmilk\nbread\n"))).value();
  // A copy of the conflicted catalog record; each resolution below, and the final edit, starts
  // again from it.
  Value file = *merged.find("catalog");
  // Passes the record with its regions and the note's current text separately, because the text
  // may have changed since the merge.
  auto resolve = [&](const std::string& content, const char* choice) {
    Value in = Value::object();
    in.set("file", file);
    in.set("content", Value(content));
    return mg::resolveFile(in, choice);
  };
  const std::string text = "# Plan\nmilk\neggs\nbread\n";
  EXPECT_EQ(resolve(text, "local").value().find("content")->as_string(), "# Plan\nmilk\neggs\n");
  EXPECT_EQ(resolve(text, "remote").value().find("content")->as_string(), "# Plan\nmilk\nbread\n");
  Value both = resolve(text, "both").value();
  // Keeping both leaves the text alone and only clears the conflict marks on the record.
  EXPECT_EQ(both.find("content")->as_string(), text);
  EXPECT_FALSE(both.find("catalog")->find("hasConflicts")->as_bool());
  EXPECT_EQ(both.find("catalog")->find("conflictRegions"), nullptr);
  // The stored region no longer matches the lines at its position. Cutting by line number alone
  // would remove text the user has since written, so the call refuses.
  EXPECT_EQ(resolve("# Plan\nchanged since\n", "local").error(),
            "v2_file_invalid_resolution_result: the note changed where its conflicting regions were");
  EXPECT_EQ(resolve(text, "mine").error(), "v2_file_resolution_choice_invalid");
  // Regions longer than a short string's inline room (the check once read
  // them from a freed copy; the sanitizer build sees that).
  Value longMerged = mg::mergeFile(input(body("l2", "# Plan\nmilk from the farm on the hill\n"),
                                         body("r2", "# Plan\noat milk from the shop in town\n"))).value();
  Value longIn = Value::object();
  longIn.set("file", *longMerged.find("catalog"));
  // Must be the merged text exactly, local line first, or the region check would refuse it.
  longIn.set("content", Value("# Plan\nmilk from the farm on the hill\noat milk from the shop in town\n"));
  auto longResolved = mg::resolveFile(longIn, "remote");
  ASSERT_TRUE(longResolved.ok()) << longResolved.error();
  EXPECT_EQ(longResolved.value().find("content")->as_string(), "# Plan\noat milk from the shop in town\n");

  // Editing the merged text settles it: the edit is what the user kept.
  Value edited = fg::store::files::update(file, j(R"({"content":"# Plan\nmilk\nbread\n"})"), std::nullopt, "2026-01-05",
                                          j(R"({"body":"p2","audioWaveform":null,"imageEditStack":null})")).value();
  // An ordinary content update clears the marks by itself, without resolveFile being called.
  EXPECT_FALSE(edited.find("catalog")->find("hasConflicts")->as_bool());
  EXPECT_EQ(edited.find("catalog")->find("conflictRegions"), nullptr);
}

}  // namespace
