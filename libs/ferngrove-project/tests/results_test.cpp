/*
 * Checks the JSON text of operation results, the way its size is counted, and the budget that
 * limits it. A result can be turned into text directly through body(), or through to_json() and
 * the JSON writer; the tests hold the two to the same bytes and written_size() to their length.
 * validate() and checked_body() apply the budget to that escaped length. One helper builds results
 * of an exact size, so that both sides of the limit can be tried.
 */
#include <gtest/gtest.h>

#include <string>

#include "ferngrove/project/operations.hpp"

namespace ferngrove::project {
namespace {

namespace json = support::json;

// Takes value() without looking at ok(), so pass a path that is known to parse; the same goes for
// the digest helper below.
RelativeProjectPath path(std::string p) { return RelativeProjectPath::parse(std::move(p)).value(); }
ContentDigest digest(char c) { return ContentDigest::parse("sha256:" + std::string(64, c)).value(); }
// The written form of digest('a'), for splicing into expected texts.
const std::string kD = "sha256:" + std::string(64, 'a');

TEST(OperationResults, CompactJsonOfEveryKind) {
  struct Case {
    std::string name;
    // Entries give a plain record here, and it converts implicitly to a ProjectOperationResult;
    // the record's type decides the "type" tag in the output.
    ProjectOperationResult result;
    std::string expected;
  };
  // Absent optional members are left out of the text, such as nextCursor, skipped and
  // originalBytes. The branch of a git status is the exception and is written as null. Member
  // order counts, because the comparison is on text. A flow list is an array directly under
  // "data", and the two run results spell their member run_id where the other records use camel
  // case.
  const Case cases[] = {
      {"files, last page", PagedPaths{{path("a"), path("b/c")}, false, std::nullopt},
       R"({"type":"files","data":{"paths":["a","b/c"],"truncated":false}})"},
      {"files, next page", PagedPaths{{}, true, "c1"},
       R"({"type":"files","data":{"paths":[],"truncated":true,"nextCursor":"c1"}})"},
      {"search", SearchResultPage{{SearchMatch{path("x.rs"), 12, "fn \"main\"", false}}, false, std::nullopt},
       R"({"type":"search","data":{"matches":[{"path":"x.rs","line":12,"text":"fn \"main\"","truncated":false}],"truncated":false}})"},
      {"search with files left out", SearchResultPage{{}, true, "0:b", SearchSkipped{1, 0, 2, 0}},
       R"({"type":"search","data":{"matches":[],"truncated":true,"nextCursor":"0:b","skipped":{"tooLarge":1,"binary":0,"notUtf8":2,"unreadable":0}}})"},
      {"file with cursor and size",
       ReadFileResult{path("a.txt"), "hi\n", digest('a'), true, "off:3", uint64_t{10}},
       R"({"type":"file","data":{"path":"a.txt","content":"hi\n","digest":")" + kD +
           R"(","truncated":true,"nextCursor":"off:3","originalBytes":10}})"},
      {"file without either", ReadFileResult{path("a.txt"), "", digest('a'), false, std::nullopt, std::nullopt},
       R"({"type":"file","data":{"path":"a.txt","content":"","digest":")" + kD + R"(","truncated":false}})"},
      {"outline", OutlineResult{path("m.ts"), {OutlineSymbol{"run", "function", 3, 9, "run(): void"}}, false},
       R"({"type":"outline","data":{"path":"m.ts","symbols":[{"name":"run","kind":"function","line":3,"endLine":9,"signature":"run(): void"}],"truncated":false}})"},
      {"git status without branch", GitStatusResult{std::nullopt, {GitStatusEntry{path("a"), "??"}}, false},
       R"({"type":"git_status","data":{"branch":null,"entries":[{"path":"a","status":"??"}],"truncated":false}})"},
      {"git status on a branch", GitStatusResult{"main", {}, true},
       R"({"type":"git_status","data":{"branch":"main","entries":[],"truncated":true}})"},
      {"diff without size", TextResult{"d", false, std::nullopt},
       R"({"type":"git_diff","data":{"text":"d","truncated":false}})"},
      {"diff with size", TextResult{"d", true, uint64_t{99}},
       R"({"type":"git_diff","data":{"text":"d","truncated":true,"originalBytes":99}})"},
      {"log", GitLogResult{{GitLogEntry{std::string(40, 'f'), "Init", "2024-01-02T03:04:05+00:00"}}, true, "n"},
       R"({"type":"git_log","data":{"entries":[{"commit":")" + std::string(40, 'f') +
           R"(","summary":"Init","authoredAt":"2024-01-02T03:04:05+00:00"}],"truncated":true,"nextCursor":"n"}})"},
      {"no flows", FlowList{}, R"({"type":"flows","data":[]})"},
      {"flows", FlowList{PortableFlowSummary{FlowId::parse("lint").value(), "Lint", FlowEffect::Inspect}},
       R"({"type":"flows","data":[{"id":"lint","label":"Lint","effect":"inspect"}]})"},
      {"flow started", FlowStarted{RunId::parse("run_000000000000000000000000000").value()},
       R"({"type":"flow_started","data":{"run_id":"run_000000000000000000000000000"}})"},
      {"cancelled", RunCancelled{RunId::parse("run_000000000000000000000000000").value()},
       R"({"type":"cancelled","data":{"run_id":"run_000000000000000000000000000"}})"},
      {"description", ProjectDescription{ProjectId::parse("prj_000000000000000000000000000").value(), "P", digest('a'),
                                         std::nullopt},
       R"({"type":"description","data":{"projectId":"prj_000000000000000000000000000","name":"P","manifestDigest":")" +
           kD + R"("}})"},
      {"patch proposed",
       ProjectPatchSummary{PatchId::parse("pat_000000000000000000000000000").value(), digest('a'), "S", {path("a")}},
       R"({"type":"patch_proposed","data":{"id":"pat_000000000000000000000000000","digest":")" + kD +
           R"(","summary":"S","paths":["a"]}})"},
      {"patch applied",
       PatchAppliedResult{PatchId::parse("pat_000000000000000000000000000").value(), {FileDigest{path("a"), digest('a')}},
                          false},
       R"({"type":"patch_applied","data":{"patchId":"pat_000000000000000000000000000","resultingDigests":[{"path":"a","digest":")" +
           kD + R"("}],"rolledBack":false}})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.result.body(), c.expected);
    // The same expected text is reached through the JSON value, so a member added to one way of
    // writing and not the other fails here.
    EXPECT_EQ(json::write(c.result.to_json()), c.expected);
    EXPECT_EQ(c.result.written_size(), c.expected.size());
    // into_json works on a temporary copy, which leaves the const table entry untouched.
    EXPECT_EQ(json::write(ProjectOperationResult(c.result).into_json()), c.expected);
    EXPECT_TRUE(c.result.validate().ok());
  }
}

// A git_diff result whose compact text is exactly `total` bytes, its text
// made of `unit` repeated (plus padding of plain bytes).
ProjectOperationResult diff_of_size(size_t total, std::string_view unit, size_t unit_written) {
  // Measures the fixed part by writing an empty text:
  // {"type":"git_diff","data":{"text":"","truncated":false}} is 56 bytes.
  const size_t overhead = ProjectOperationResult(TextResult{"", false, std::nullopt}).written_size();
  // `total` must be at least the overhead, since the subtraction is unsigned and would wrap
  // around. For 2097152 bytes the room is 2097152 - 56 = 2097096.
  const size_t room = total - overhead;
  std::string text;
  // Each copy of the unit uses up unit_written bytes of room, which must be its escaped size and
  // not zero. A line break counts 2, so a room of 2097096 takes 1048548 of them.
  for (size_t i = 0; i + unit_written <= room; i += unit_written) text += unit;
  // Fills what the units leave over with bytes that are written as themselves. With a 6-byte unit,
  // a room of 2097097 holds 349516 units and leaves 1 byte for a single 'p'.
  text.append(room - (room / unit_written) * unit_written, 'p');
  return TextResult{std::move(text), false, std::nullopt};
}

TEST(OperationResults, BudgetCountsTheEscapedBytes) {
  struct Unit {
    std::string_view text;
    // Bytes the unit takes in the JSON text, which may be more than it takes in memory; a wrong
    // number here makes the size checks on body() fail.
    size_t written;
  };
  // A line break counts 2, U+0001 counts 6, a quote 2, a solidus 1, a
  // non-ASCII character its UTF-8 length.
  for (const Unit& u : {Unit{"x", 1}, Unit{"\n", 2}, Unit{"\x01", 6}, Unit{"\"", 2}, Unit{"/", 1},
                        Unit{"\u00e9", 2}, Unit{"\u6f22", 3}, Unit{"\U0001F600", 4}, Unit{"\x7f", 1}}) {
    SCOPED_TRACE(testing::PrintToString(std::string(u.text)));
    // The limit is inclusive: a body of exactly the budget passes, and one byte more is refused.
    ProjectOperationResult at = diff_of_size(kResultBudgetBytes, u.text, u.written);
    EXPECT_EQ(at.body().size(), kResultBudgetBytes);
    EXPECT_TRUE(at.validate().ok());
    ProjectOperationResult over = diff_of_size(kResultBudgetBytes + 1, u.text, u.written);
    EXPECT_EQ(over.body().size(), kResultBudgetBytes + 1);
    auto st = over.validate();
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().display(), "invalid operation result: serialized payload exceeds 2097152 bytes");
  }
}

// The body is written straight from the records; it must be byte for byte
// what the JSON writer makes of to_json(), and measured as that writer's
// written_size, for every byte at every position within a word.
TEST(OperationResults, BodyIsTheJsonWritersText) {
  // Covers every ASCII byte, NUL and the other control characters included, followed by characters
  // of two, three and four UTF-8 bytes.
  std::string all;
  for (int c = 0; c < 0x80; ++c) all += static_cast<char>(c);
  all += "\u00a0\u0085\u200b\U0001F600";
  // Shifts of 0 to 15 move each byte through all positions of an 8-byte or 16-byte block, and the
  // quotes at the end vary how many escapes close the text.
  for (size_t shift = 0; shift < 16; ++shift) {
    SCOPED_TRACE(shift);
    const std::string text = std::string(shift, 'x') + all + std::string(shift, '"');
    // The text serves both as match text and as cursor, so two string members of the record are
    // tested at once.
    ProjectOperationResult r = SearchResultPage{{SearchMatch{path("a"), 1, text, false}}, false, text};
    const json::Value v = r.to_json();
    EXPECT_EQ(r.body(), json::write(v));
    EXPECT_EQ(r.written_size(), json::written_size(v));
    EXPECT_EQ(r.checked_body().value(), r.body());
    // Reading the body back shows that the escapes also restore the original text, not merely that
    // two writers agree.
    auto back = json::parse(r.body());
    ASSERT_TRUE(back.ok()) << back.error();
    EXPECT_EQ(back->find("data")->find("nextCursor")->as_string(), text);
  }
  // Each byte alone in a word of plain bytes.
  for (int c = 0; c < 0x80; ++c) {
    // With 7 bytes before it and 8 after, the byte under test is the last of the first eight in a
    // 16-byte text, with nothing else to escape nearby.
    const std::string text = std::string(7, 'a') + static_cast<char>(c) + std::string(8, 'b');
    ProjectOperationResult r = TextResult{text, false, std::nullopt};
    ASSERT_EQ(r.written_size(), json::written_size(r.to_json())) << c;
    ASSERT_EQ(r.body(), json::write(r.to_json())) << c;
  }
}

TEST(OperationResults, CheckedBodyRefusesWhatValidateRefuses) {
  ProjectOperationResult over = diff_of_size(kResultBudgetBytes + 1, "x", 1);
  auto body = over.checked_body();
  ASSERT_FALSE(body.ok());
  // checked_body() must report the very error validate() gives, so callers may use either one to
  // learn why a result is refused.
  EXPECT_EQ(body.error(), over.validate().error());
  ProjectOperationResult at = diff_of_size(kResultBudgetBytes, "\n", 2);
  EXPECT_EQ(at.checked_body().value().size(), kResultBudgetBytes);
}

TEST(OperationResults, TextThatIsNotUtf8CannotBeWritten) {
  // In order: a byte that cannot occur in UTF-8, a lead byte with its continuation missing, an
  // overlong form of "/", an encoded surrogate, and a code point just above U+10FFFF.
  for (std::string bad : {std::string("\xff"), std::string("a\xc3"), std::string("\xc0\xaf"),
                          std::string("\xed\xa0\x80"), std::string("\xf4\x90\x80\x80")}) {
    SCOPED_TRACE(testing::PrintToString(bad));
    ProjectOperationResult r = TextResult{"ok " + bad, false, std::nullopt};
    auto st = r.validate();
    ASSERT_FALSE(st.ok());
    // The error's kind is checked rather than its wording, to tell it from the refusal of a result
    // that is too large.
    EXPECT_NE(st.error().as<ProjectError::CanonicalSerialization>(), nullptr);
  }
  // Well-formed text with two-byte and four-byte characters still passes, so the refusals above
  // are not about non-ASCII bytes as such.
  ProjectOperationResult fine = TextResult{"caf\u00e9 \U0001F600", false, std::nullopt};
  EXPECT_TRUE(fine.validate().ok());
}

}  // namespace
}  // namespace ferngrove::project
