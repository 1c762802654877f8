// The Reader and audio parts of a File's catalog (what a page turn or a
// track's tags change is metadata), and the reader annotations family: its
// records, its refusals and their texts.
#include <gtest/gtest.h>

#include "files/files.hpp"
#include "json.hpp"
#include "json_text.hpp"
#include "reader/annotations.hpp"

namespace {

namespace fs = fg::store::files;
namespace ra = fg::store::reader;
using fg::json::Value;

using store_test::j;
using store_test::kNow;
using store_test::s;
// Fixed payload identifiers handed to fs::create in these tests, so the results do not depend on
// generated ones. The metadata updates below pass an empty Value instead, since they must not need
// any.
const Value kIds = j(R"({"body":"p1","audioWaveform":"p2","imageEditStack":"p3"})");

// Returns a copy of the catalog part alone, which is what update and the annotation calls take.
// The file's id is f1, and later tests rely on that. EXPECT is used because gtest's ASSERT cannot
// appear in a function that returns a value.
Value readerFile() {
  auto r = fs::create(
      j(R"({"format":"reader","title":"Book","document":{"mediaId":"doc-1","documentType":"epub","position":null,"pages":null}})"),
      "f1", kNow, kIds);
  EXPECT_TRUE(r.ok()) << r.error();
  return *r.value().find("catalog");
}

TEST(ReaderParts, DocumentAndAudioParts) {
  Value file = readerFile();
  EXPECT_EQ(s(*file.find("document")), R"({"mediaId":"doc-1","documentType":"epub","position":null,"pages":null})");
  // The part that does not apply to the format is present as null, not absent, so it can be looked
  // up without a missing-key check.
  EXPECT_TRUE(file.find("audio")->is_null());
  // A page turn is metadata: no payload identifiers, no body rewritten.
  auto turned = fs::update(file, j(R"({"document":{"mediaId":"doc-1","documentType":"epub","position":"{\"chapterIndex\":3}","pages":212}})"),
                           std::nullopt, kNow, Value());
  ASSERT_TRUE(turned.ok()) << turned.error();
  // The position is itself JSON, but it is kept as an opaque string: the inner quotes stay escaped
  // and nothing inside is parsed or reordered.
  EXPECT_EQ(s(*turned.value().find("catalog")->find("document")),
            R"({"mediaId":"doc-1","documentType":"epub","position":"{\"chapterIndex\":3}","pages":212})");
  EXPECT_TRUE(turned.value().find("payloads")->as_array().empty());
  // Other bytes are content.
  auto other = fs::update(file, j(R"({"document":{"mediaId":"doc-2","documentType":"epub"}})"), std::nullopt, kNow, Value());
  ASSERT_FALSE(other.ok());
  // The same field may or may not be patched, depending on its content. With the same mediaId a
  // new position or page count is metadata, while another mediaId means other bytes and is refused
  // here.
  EXPECT_EQ(other.error(), "v2_file_metadata_patch_only: `document` changes content");

  auto track = fs::create(j(R"({"format":"audio","audio":{"kind":"track","mediaId":"m1","duration":201.5,"artist":"A","discNumber":1,"trackNumber":2,"bpm":120,"waveformPeaks":[0,0.5,1]}})"),
                          "a1", kNow, kIds);
  ASSERT_TRUE(track.ok()) << track.error();
  Value a = *track.value().find("catalog");
  EXPECT_EQ(s(*a.find("audio")->find("waveformPeaks")), "[0,0.5,1]");
  // The mediaId is repeated unchanged, which is what keeps this a metadata patch.
  auto retagged = fs::update(a, j(R"({"audio":{"kind":"track","mediaId":"m1","artist":"B"}})"), std::nullopt, kNow, Value());
  ASSERT_TRUE(retagged.ok()) << retagged.error();
  EXPECT_EQ(retagged.value().find("catalog")->find("audio")->find("artist")->as_string(), "B");

  // Page counts must be whole and not negative, so both -1 and 1.5 are refused, while a bpm of 0
  // is refused because it has to be above zero. Streaming addresses are limited to http and https.
  struct Case {
    const char* input;
    const char* error;
  } cases[] = {
      {R"({"format":"reader","document":{"mediaId":"","documentType":"pdf"}})", "v2_file_document_invalid: a media id"},
      {R"({"format":"reader","document":{"mediaId":"m","documentType":"docx"}})", "v2_file_document_invalid: pdf, epub or mobi"},
      {R"({"format":"reader","document":{"mediaId":"m","documentType":"pdf","pages":-1}})",
       "v2_file_document_invalid: pages: a whole number or null"},
      {R"({"format":"reader","document":{"mediaId":"m","documentType":"pdf","pages":1.5}})",
       "v2_file_document_invalid: pages: a whole number or null"},
      {R"({"format":"reader","document":{"mediaId":"m","documentType":"pdf","extra":1}})",
       "V2FileDocument: unknown field `extra`"},
      {R"({"format":"audio","audio":{"kind":"song"}})", "v2_file_audio_invalid: kind: track, voice, mix or podcast"},
      {R"({"format":"audio","audio":{"kind":"mix","bpm":0}})", "v2_file_audio_invalid: bpm: above zero or null"},
      {R"j({"format":"audio","audio":{"kind":"podcast","streamingUrl":"javascript:alert(1)"}})j",
       "v2_file_audio_invalid: streamingUrl: an http or https address"},
      {R"({"format":"audio","audio":{"kind":"track","waveformPeaks":[1,"x"]}})", "v2_file_audio_invalid: waveformPeaks: numbers only"},
  };
  for (const auto& c : cases) {
    auto r = fs::create(j(c.input), "f", kNow, kIds);
    ASSERT_FALSE(r.ok()) << c.input;
    // The whole message is compared, not just its beginning, so rewording a refusal means changing
    // this table as well.
    EXPECT_EQ(r.error(), c.error) << c.input;
  }
}

TEST(ReaderAnnotations, CreateListUpdate) {
  Value file = readerFile();
  auto hl = ra::create(file, j(R"({"id":"hl-1767323045000-a1b2c","kind":"highlight","data":{"chapterIndex":2,"startSelector":"before","endSelector":"after","startOffset":0,"endOffset":0,"text":"quoted","color":"yellow","note":""}})"),
                       kNow);
  ASSERT_TRUE(hl.ok()) << hl.error();
  // The input names no file. The annotation takes its fileId from the catalog it is created on.
  EXPECT_EQ(hl.value().find("fileId")->as_string(), "f1");
  EXPECT_EQ(hl.value().find("kind")->as_string(), "highlight");
  // Created with a time one day before the highlight's, so that the order by age differs from the
  // order in which the records are pushed below.
  auto bm = ra::create(file, j(R"({"id":"bm-1","kind":"bookmark","data":{"chapterIndex":0,"page":4}})"), "2026-01-01T00:00:00.000Z");
  ASSERT_TRUE(bm.ok()) << bm.error();
  // Two records that the listing must skip: a copy of the highlight moved to another File, and a
  // bookmark marked as deleted. The latter gets its own id so that it is not taken for bm-1.
  Value other = hl.value();
  other.set("fileId", Value("f2"));
  Value gone = bm.value();
  gone.set("id", Value("bm-2"));
  gone.set("deleted", Value(true));
  Value records = Value::array();
  for (const Value& v : {hl.value(), bm.value(), other, gone}) records.push(v);
  auto listed = ra::list(records, "f1");
  ASSERT_TRUE(listed.ok());
  // Four records go in and two come out, the highlight and the first bookmark.
  ASSERT_EQ(listed.value().as_array().size(), 2u);
  EXPECT_EQ(listed.value().as_array()[0].find("id")->as_string(), "bm-1");  // oldest first

  auto noted = ra::update(file, hl.value(), j(R"({"data":{"note":"mine","color":"blue"}})"), "2026-02-01T00:00:00.000Z");
  ASSERT_TRUE(noted.ok()) << noted.error();
  EXPECT_EQ(noted.value().find("data")->find("note")->as_string(), "mine");
  // The patch names just note and color. Data is merged field by field, so the quoted text
  // survives.
  EXPECT_EQ(noted.value().find("data")->find("text")->as_string(), "quoted");
  EXPECT_EQ(noted.value().find("updatedAt")->as_string(), "2026-02-01T00:00:00.000Z");

  // A signature locked by an export stays as it was signed.
  auto sig = ra::create(file, j(R"({"id":"sig-1","kind":"signature","data":{"pageIndex":0,"x":10,"y":20,"width":120,"height":40,"signatureType":"typed","name":"Ada","date":"2026-01-02","font":"Ferngrove Signature 1","locked":true}})"),
                        kNow);
  ASSERT_TRUE(sig.ok()) << sig.error();
  // Moving the signature by a single unit is enough to be refused, because the lock covers the
  // data as it was signed.
  auto moved = ra::update(file, sig.value(), j(R"({"data":{"x":11}})"), kNow);
  ASSERT_FALSE(moved.ok());
  EXPECT_EQ(moved.error(), "v2_reader_annotation_locked: Locked — a signed copy was exported");
  // Deleting is still possible on a locked signature, since it sets a flag and leaves the signed
  // data alone.
  EXPECT_TRUE(ra::update(file, sig.value(), j(R"({"deleted":true})"), kNow).ok());
}

TEST(ReaderAnnotations, Refusals) {
  Value file = readerFile();
  // Numbers are taken strictly: 9007199254740992 is 2^53, one above the largest whole number up to
  // which a double counts exactly, and the string "3" is not converted. An unsupported color is
  // reported as a text error, and an unknown key as an error of the data object.
  struct Case {
    const char* input;
    const char* error;
  } cases[] = {
      {R"({"id":"a","kind":"highlight","data":[]})", "Invalid Reader annotation data object"},
      {R"({"id":"a","kind":"highlight","data":{"chapterIndex":-1}})", "Invalid Reader annotation position"},
      {R"({"id":"a","kind":"highlight","data":{"chapterIndex":1.5}})", "Invalid Reader annotation position"},
      {R"({"id":"a","kind":"highlight","data":{"chapterIndex":9007199254740992}})", "Invalid Reader annotation position"},
      {R"({"id":"a","kind":"bookmark","data":{"page":"3"}})", "Invalid Reader annotation position"},
      {R"({"id":"a","kind":"highlight","data":{"text":5}})", "Invalid Reader annotation text"},
      {R"({"id":"a","kind":"highlight","data":{"color":"red"}})", "Invalid Reader annotation text"},
      {R"({"id":"a","kind":"highlight","data":{"script":"x"}})", "Invalid Reader annotation data object"},
      {R"({"id":"a","kind":"scribble","data":{}})", "v2_reader_annotation_kind_invalid: scribble"},
      {R"({"id":"","kind":"bookmark","data":{}})", "v2_reader_annotation_id_invalid"},
  };
  for (const auto& c : cases) {
    auto r = ra::create(file, j(c.input), kNow);
    ASSERT_FALSE(r.ok()) << c.input;
    EXPECT_EQ(r.error(), c.error) << c.input;
  }
  Value note = fs::create(j(R"({"format":"markdown"})"), "n1", kNow, kIds).value();
  // Kind and data are valid here, so the File's format is what causes the refusal.
  auto onNote = ra::create(*note.find("catalog"), j(R"({"id":"a","kind":"bookmark","data":{}})"), kNow);
  EXPECT_EQ(onNote.error(), "v2_reader_annotation_file_not_reader");

  Value rec = ra::create(file, j(R"({"id":"bm","kind":"bookmark","data":{"page":1}})"), kNow).value();
  EXPECT_TRUE(ra::validateRecord(rec, "f1").ok());
  // A record is checked against the File it is supposed to belong to. It was made on f1, so naming
  // f2 is refused, and the deletion check below applies the same rule.
  EXPECT_EQ(ra::validateRecord(rec, "f2").error(), "Reader annotation identity collision");
  EXPECT_EQ(ra::validateDelete(j(R"({"id":"f2"})"), rec).error(), "Reader annotation identity collision");
  EXPECT_TRUE(ra::validateDelete(file, rec).ok());
  // The last argument is the number of annotations already there: with 9999 there is room for one
  // more, and with 10000 the File is full.
  EXPECT_TRUE(ra::validateParent(rec, "f1", 9999).ok());
  EXPECT_EQ(ra::validateParent(rec, "f1", 10000).error(), "v2_reader_annotation_limit: at most 10000 annotations a File");
  Value bad = rec;
  // The record was valid when created and is altered afterwards. Validation looks at the data
  // again and refuses it with the same text as creation does.
  bad.set("data", j(R"({"page":-2})"));
  EXPECT_EQ(ra::validateRecord(bad, "f1").error(), "Invalid Reader annotation position");
}

}  // namespace
