// Files: catalog and payloads from create and update, the metadata-only
// rule, opening against the stored lengths, trash and templates.
#include <gtest/gtest.h>

#include "files/files.hpp"
#include "json.hpp"

namespace {

namespace fs = fg::store::files;
using fg::json::Value;

// Drives the file functions as plain steps over JSON values: create answers a catalog and the
// payloads to store, and later calls take that catalog back with a patch, the opened texts or a
// trash flag. The catalog holds references with byte lengths but not the text, so open needs the
// payloads handed in and fromTemplate needs content set on the catalog. The tests change no shared
// state, and the fixed kNow and kIds let whole catalogs be compared as text. The last tests pin
// the title and word count rules case by case.
Value j(const std::string& text) { return fg::json::parse(text).value(); }
std::string s(const Value& v) { return fg::json::stringify(v); }
constexpr const char* kNow = "2026-01-02T03:04:05.000Z";
// One identifier for each payload kind; an identifier whose payload is not in the input is left
// unused, as the single payload of a file with only a body shows.
const Value kIds = j(R"({"body":"p1","audioWaveform":"p2","imageEditStack":"p3"})");

// EXPECT and not ASSERT, because ASSERT returns without a value and cannot be used in a function
// that answers one. A refused input records the failure and gives a null value.
Value made(const std::string& input) {
  auto r = fs::create(j(input), "f1", kNow, kIds);
  EXPECT_TRUE(r.ok()) << r.error();
  return r.ok() ? r.value() : Value();
}

TEST(Files, CreateDerivesTitlesAndNamesItsPayloads) {
  Value m = made(R"({"content":"# Groceries ✓\n\nmilk eggs\nid:: 1234"})");
  const Value& c = *m.find("catalog");
  EXPECT_EQ(c.find("title")->as_string(), "Groceries ✓");
  EXPECT_FALSE(c.find("titleLocked")->as_bool());
  // The four are Groceries, ✓, milk and eggs: the heading mark and the id:: line do not count.
  EXPECT_EQ(s(*c.find("wordCount")), "4");
  // The length is in bytes, not characters: ✓ takes three, so the heading line is 15, and with
  // three line breaks and two lines of 9 the body comes to 36.
  EXPECT_EQ(s(*c.find("bodyRef")), R"({"id":"p1","byteLength":36,"mediaType":"text/markdown"})");
  ASSERT_EQ(m.find("payloads")->as_array().size(), 1u);
  EXPECT_EQ(s(fs::references(c).value()), R"([["body",{"id":"p1","byteLength":36,"mediaType":"text/markdown"}]])");
  // A given title is the user's own; an empty body leaves the kind's default.
  EXPECT_TRUE(made(R"({"title":"Mine","content":"# Other"})").find("catalog")->find("titleLocked")->as_bool());
  EXPECT_EQ(made(R"({"format":"sheet"})").find("catalog")->find("title")->as_string(), "Untitled Sheet");
  // JSON bodies are not titles: a new doc, canvas, deck or page keeps its kind's default, also after an edit.
  for (auto [format, title] : {std::pair{"docs", "Untitled Doc"}, {"drawing", "Untitled Canvas"}, {"slides", "Untitled Slides"},
                               {"page", "Untitled Page"}, {"sheet", "Untitled Sheet"}}) {
    std::string input = std::string(R"({"format":")") + format + R"(","content":"{\"type\":\"doc\",\"content\":[]}"})";
    Value doc = made(input);
    EXPECT_EQ(doc.find("catalog")->find("title")->as_string(), title) << format;
    Value edited = fs::update(*doc.find("catalog"), j(R"({"content":"{\"blocks\":[]}"})"), std::nullopt, kNow, kIds).value();
    EXPECT_EQ(edited.find("catalog")->find("title")->as_string(), title) << format;
  }
  EXPECT_EQ(made(R"({"format":"stream","content":"print(1)\n"})").find("catalog")->find("title")->as_string(), "print(1)");
  EXPECT_EQ(made(R"({"format":"richtext"})").find("catalog")->find("format")->as_string(), "markdown");

  struct Case {
    const char* input;
    const char* ids;
    const char* error;
  } cases[] = {
      {R"({"format":"Bad!"})", nullptr, "v2_file_format_invalid"},
      {R"({"body":"x"})", nullptr, "V2FileCreate: unknown field `body`"},
      {R"({"content":"x"})", R"({"body":null})", "v2_file_payload_ids_required: body needs a fresh payload identifier"},
      {R"({"content":"x"})", R"({"bodies":"p"})", "V2FilePayloadIds: unknown field `bodies`"},
  };
  for (const auto& c : cases) {
    auto r = fs::create(j(c.input), "f", kNow, c.ids ? j(c.ids) : kIds);
    ASSERT_FALSE(r.ok()) << c.input;
    EXPECT_EQ(r.error(), c.error);
  }
}

TEST(Files, UpdateWritesNewPayloadsOrOnlyMetadata) {
  Value c = *made(R"({"content":"first"})").find("catalog");
  Value edit = fs::update(c, j(R"({"content":"second line"})"), std::nullopt, "2026-01-03", j(R"({"body":"p9"})")).value();
  EXPECT_EQ(s(*edit.find("catalog")->find("bodyRef")), R"({"id":"p9","byteLength":11,"mediaType":"text/markdown"})");
  EXPECT_EQ(edit.find("catalog")->find("title")->as_string(), "second line");
  // Titles sent with the content are the editor's own derivation and stand.
  Value titled = fs::update(c, j(R"({"content":"# Plan [[Other]]","derivedTitle":"Plan","title":"Plan"})"),
                            std::nullopt, kNow, j(R"({"body":"p8"})")).value();
  EXPECT_EQ(titled.find("catalog")->find("derivedTitle")->as_string(), "Plan");
  EXPECT_EQ(titled.find("catalog")->find("title")->as_string(), "Plan");
  // Without payload identifiers only the metadata fields may change.
  auto meta = fs::update(c, j(R"({"pinned":true,"tagIds":["a","a"]})"), std::nullopt, kNow, Value()).value();
  EXPECT_EQ(s(*meta.find("catalog")->find("tagIds")), R"(["a"])");
  EXPECT_EQ(meta.find("payloads")->as_array().size(), 0u);
  EXPECT_EQ(fs::update(c, j(R"({"content":"x"})"), std::nullopt, kNow, Value()).error(),
            "v2_file_metadata_patch_only: `content` changes content");
  // The content handed over apart from the patch: the same catalog as when it
  // is in the patch (a note's titles too), the body payload answered without
  // its text; in both places at once it is refused.
  for (const char* format : {"markdown", "sheet"}) {
    Value f = *made(std::string(R"({"format":")") + format + R"(","content":"first"})").find("catalog");
    Value inPatch = fs::update(f, j(R"({"content":"# Über\nnext","pinned":true})"), std::nullopt, kNow, kIds).value();
    Value apart = fs::update(f, j(R"({"pinned":true})"), std::nullopt, kNow, kIds, std::string_view("# Über\nnext")).value();
    EXPECT_EQ(s(*apart.find("catalog")), s(*inPatch.find("catalog"))) << format;
    // The whole object is compared: the expected text has reference as its sole member, so a
    // content member in the answer would fail here.
    EXPECT_EQ(s(apart.find("payloads")->as_array()[0]), R"({"reference":)" + s(*inPatch.find("catalog")->find("bodyRef")) + "}");
    EXPECT_EQ(inPatch.find("payloads")->as_array()[0].find("content")->as_string(), "# Über\nnext");
  }
  EXPECT_EQ(fs::update(c, j(R"({"content":"x"})"), std::nullopt, kNow, kIds, std::string_view("x")).error(),
            "v2_file_content_twice: the content is given apart from the patch or in it, not both");
  // The byte 0xff occurs in no UTF-8 text. It has to come in by the separate argument, as the JSON
  // parser behind j refuses it in a patch.
  EXPECT_EQ(fs::update(c, j("{}"), std::nullopt, kNow, kIds, std::string_view("\xff")).error(), "v2_file_payload_invalid_utf8");
  // An empty profile name is not the same as none: nullopt is accepted in the calls above, while
  // an empty string is refused.
  EXPECT_EQ(fs::update(c, j("{}"), std::string_view(""), kNow, Value()).error(), "v2_file_acting_profile_required");
  EXPECT_EQ(fs::update(c, j("{}"), std::string_view("oru"), kNow, Value()).ok(), true);
  Value closed = c;
  closed.set("oruAccess", Value(false));
  EXPECT_EQ(fs::update(closed, j("{}"), std::string_view("oru"), kNow, Value()).error(),
            "v2_file_acting_profile_forbidden: this profile may not change the file");
}

TEST(Files, OpenChecksEveryReferencedPayload) {
  Value c = *made(R"({"format":"audio","content":"{}","audioWaveform":"[1,2]"})").find("catalog");
  Value opened = fs::open(c, j(R"({"body":"{}","audioWaveform":"[1,2]"})")).value();
  EXPECT_EQ(opened.find("audioWaveform")->as_string(), "[1,2]");
  EXPECT_EQ(fs::open(c, j(R"({"body":"{}"})")).error(), "v2_file_payload_unavailable: audioWaveform is missing");
  // The extra space makes the body 3 bytes against the stored 2; a text of another length is
  // refused even though it is still valid JSON.
  EXPECT_EQ(fs::open(c, j(R"({"body":"{} ","audioWaveform":"[1,2]"})")).error(),
            "v2_payload_length_mismatch: body is not the stored length");
}

TEST(Files, TrashAndPermanentDeletion) {
  Value c = *made(R"({"content":"x","pinned":true,"tagIds":["t"],"folderId":"d"})").find("catalog");
  EXPECT_EQ(fs::canPermanentlyDelete(c, std::nullopt).error(), "v2_file_not_in_trash: move the file to the trash first");
  Value trashed = fs::setTrashed(c, true, std::nullopt, kNow).value();
  EXPECT_TRUE(fs::canPermanentlyDelete(trashed, std::nullopt).ok());
  // Back from the trash the file is what it was, but for its times.
  Value back = fs::setTrashed(trashed, false, std::nullopt, kNow).value();
  EXPECT_TRUE(back.find("trashedAt")->is_null());
  Value was = c, is = back;
  // Only updatedAt is blanked on both sides. trashedAt is left in, so its null after the restore
  // must match the fresh catalog exactly.
  was.set("updatedAt", Value());
  is.set("updatedAt", Value());
  EXPECT_EQ(s(is), s(was));
  Value keychain = trashed;
  // The copy is already in the trash, so the trash rule is met and the identifier alone causes the
  // refusal.
  keychain.set("id", Value("account-keychain"));
  EXPECT_EQ(fs::canPermanentlyDelete(keychain, std::nullopt).error(), "v2_file_system_protected: built-in files are not deleted");
  Value all = Value::array();
  all.push(c);
  all.push(trashed);
  EXPECT_EQ(fs::query(all, j(R"({"trashed":true})")).value().as_array().size(), 1u);
}

TEST(Files, TemplatesFillTheirVariablesAndDropFrontMatter) {
  Value tmpl = *made(R"({"content":"---\nicon: x\ncategory: daily\n---\n# {{day}} plan"})").find("catalog");
  // create moves the text into a payload and leaves the catalog a reference; fromTemplate reads
  // the text from content, so it has to be put back first.
  tmpl.set("content", Value("---\nicon: x\ncategory: daily\n---\n# {{day}} plan"));
  auto made2 = fs::fromTemplate(tmpl, "f2", j(R"({"variables":{"day":"Monday"}})"), kNow, "human", std::nullopt, kIds);
  ASSERT_TRUE(made2.ok()) << made2.error();
  // find answers a pointer and [0] dereferences it; s then writes the string as JSON, hence the
  // quotes in the expected text. The front matter is gone and the heading comes first.
  EXPECT_EQ(s(made2.value().find("payloads")->as_array()[0].find("content")[0]), "\"# Monday plan\"");
  EXPECT_EQ(made2.value().find("catalog")->find("fromTemplate")->find("templateId")->as_string(), "f1");
  Value closed = *made(R"({"content":"x"})").find("catalog");
  EXPECT_EQ(fs::fromTemplate(closed, "f3", Value::object(), kNow, "human", std::nullopt, kIds).error(),
            "v2_file_template_not_found: the template's content is not open");
}

// The title a note's text gives it, as the page shows it while typing and
// every save stores it.
TEST(Files, DerivedTitles) {
  const std::string u = "0f8fad5b-d9cb-469f-a165-70867728950e";
  // In the Call case the alias Bob replaces the link's target, the tag x goes, and so does the
  // link at the end of the line. A line of nothing but links or tags keeps some of their words:
  // [[Only]] #[a tag] gives Only, and #idea #[a tag] gives idea a tag. Seven hashes are no heading
  // and stay, and a block reference inside backticks is kept as literal text.
  const std::pair<std::string, std::string> cases[] = {
      {"", "Untitled"},
      {"  \n\t", "Untitled"},
      {"\n\n  ## Heading  \nbody", "Heading"},
      {"> quoted", "quoted"},
      {"---\n", "Untitled"},
      {"# Plan [[Other]] #idea", "Plan"},
      {"Call [[Bo|Bob]] about #x the [[Roof]]", "Call Bob about the"},
      {"[[Only]] #[a tag]", "Only"},
      {"#idea #[a tag]", "idea a tag"},
      {"- [ ] buy **fresh** milk <!-- task:t1 -->", "buy fresh milk"},
      {"---\nicon: x\n---\n\n> _Quoted_ `code`", "Quoted code"},
      {"---\ntags: a\n---\n# Real", "Real"},
      {"((" + u + "))\n<!-- hidden -->\n1. [see](http://x) ~~old~~", "see old"},
      {"{{embed ((" + u + "))}}\n{{embed [[ Other ]]}} next", "Other next"},
      {"`((" + u + "))` kept", "((" + u + ")) kept"},
      {"#\n\n***\nSecond", "Second"},
      {"####### seven", "####### seven"},
      {"*a* b* and __c__", "a* b and c"},
      {"``open ticks", "open ticks"},
      {"#café/menu. Lunch #[x]", ". Lunch"},
      {"Straße\u00a0#tag\r\nnext", "Straße"},
  };
  for (const auto& [content, title] : cases) EXPECT_EQ(fs::deriveTitle(content), title) << content;
  // A title past the first 8 KiB, behind a long comment or front matter.
  std::string filler = std::string(9000, ' ') + "\n";
  EXPECT_EQ(fs::deriveTitle("<!--" + filler + "-->\nLate"), "Late");
  EXPECT_EQ(fs::deriveTitle("---\n" + filler + "---\nAfter"), "After");
  // Two fillers are 18002 blank bytes, so the search has to run on past a first block of 8192 that
  // holds nothing but spaces.
  EXPECT_EQ(fs::deriveTitle(filler + filler + "# Deep"), "Deep");
}

// A save names the note by that rule, from its first save on; a first line
// longer than a title may be is cut, not refused.
TEST(Files, SavesTitleTheirTextByTheNoteRule) {
  Value m = made(R"({"content":"---\ntags: a\n---\n# Plan [[Other]] #idea"})");
  Value c = *m.find("catalog");
  EXPECT_EQ(c.find("title")->as_string(), "Plan");
  EXPECT_EQ(c.find("derivedTitle")->as_string(), "Plan");
  EXPECT_EQ(made(R"({"content":""})").find("catalog")->find("derivedTitle")->as_string(), "Untitled");
  EXPECT_EQ(made(R"({"format":"stream","content":""})").find("catalog")->find("title")->as_string(), "Untitled Script");
  auto saved = fs::update(c, j(R"({"content":"- [x] **Done** [[Other]]\nmore"})"), std::nullopt, kNow, kIds);
  ASSERT_TRUE(saved.ok()) << saved.error();
  EXPECT_EQ(saved.value().find("catalog")->find("title")->as_string(), "Done");
  Value longLine = Value::object();
  // The title would be 999 bytes of a and then é, which fills bytes 1000 and 1001. The cut leaves
  // é out whole, so no half character ends the title.
  longLine.set("content", Value("# " + std::string(999, 'a') + "\xc3\xa9 and more"));
  auto cut = fs::update(c, longLine, std::nullopt, kNow, kIds);
  ASSERT_TRUE(cut.ok()) << cut.error();
  const std::string& title = cut.value().find("catalog")->find("title")->as_string();
  EXPECT_EQ(title, std::string(999, 'a'));
}

TEST(Files, WordCounts) {
  // Fence lines count as words and shelter what is between them: the fenced case has 1+3+1 in the
  // first fence and 1+2+1 in the second, 9 in all. Outside a fence, id:: and collapsed:: lines are
  // dropped but alias:: is counted, and ID:: in capitals is ordinary text. Bullets, list numbers
  // and checkboxes do not count, so the task case is 2+1+1+3, where -not has no space after its
  // dash and is a word.
  const std::pair<std::string, int64_t> cases[] = {
      {"", 0},
      {"# Plan [[Other]] #idea", 3},
      {"one two\nid:: 0f8fad5b-d9cb-469f-a165-70867728950e\ncollapsed:: true\nalias:: x", 4},
      {"```\nid:: in fence\n```\n  ~~~\nx y\n~~~", 9},
      {"a\u00a0b\u3000c\n\n  d  ", 4},
      {"> - [ ] task box\n12. item\n  * [x] done\n-not a bullet", 7},
      {"ID:: hidden\nid:: x\r\nkey::value", 3},
  };
  for (const auto& [content, words] : cases) EXPECT_EQ(fs::wordCount(content), words) << content;
}

}  // namespace
