// Readers, writers and texts of the speech records.
#include <gtest/gtest.h>

#include "ferngrove/speech/types.hpp"

using namespace ferngrove::speech;

namespace {
// The expectation prints the offending text before value() is called on a failed parse.
json::Value parse(std::string_view text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v.ok()) << text;
  return std::move(v).value();
}
}  // namespace

// Pins the exact wording, including which stored parts each kind shows and their order: for an
// integrity failure the expected digest comes before the actual one.
TEST(SpeechTypes, ErrorTexts) {
  struct Case {
    SpeechError error;
    std::string text;
  };
  const std::vector<Case> cases = {
      {SpeechError::download("boom"), "model download failed: boom"},
      {SpeechError::cancelled(), "download cancelled"},
      {SpeechError::integrity("tiny", "ABC", "def"), "integrity check failed for model tiny: expected sha256=ABC, got def"},
      {SpeechError::no_model_loaded(), "no model loaded — call ensure_loaded first"},
      {SpeechError::model_missing("/m/a.bin"), "model file missing: /m/a.bin"},
      {SpeechError::whisper("Input sample buffer was empty."), "whisper error: Input sample buffer was empty."},
      {SpeechError::io("Permission denied (os error 13)"), "io error: Permission denied (os error 13)"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.error.display(), c.text);
  // make_error_code gives a generic-category code, so the number is appended; 13 and the message
  // are those of Linux.
  EXPECT_EQ(describe_io_error(std::make_error_code(std::errc::permission_denied)), "Permission denied (os error 13)");
}

TEST(SpeechTypes, PlainFileNames) {
  for (const char* ok : {"ggml-tiny.en.bin", ".bin", "a", "..a", "a..", "model name.bin"})
    EXPECT_TRUE(check_file_name(ok).ok()) << ok;
  // Covers the empty name, both dot names and both separators, at the start and in the middle.
  for (const char* bad : {"", ".", "..", "a/b", "/abs", "a\\b", "../x"}) {
    auto st = check_file_name(bad);
    // Must be an ASSERT, because error() below may only be called on a failed result.
    ASSERT_FALSE(st.ok()) << bad;
    // Built with the JSON writer so the expected text carries the same quoting: a\b appears with
    // its backslash doubled.
    EXPECT_EQ(st.error(), "invalid model file name " + json::write(json::Value(bad)) + ": expected a plain file name");
  }
}

TEST(SpeechTypes, ModelSpecFromObjectOrArray) {
  // The undeclared key "extra" is ignored because the shape doesn't set deny_unknown, and the
  // absent sha256 stays empty.
  auto a = read_model_spec(parse(R"({"id":"tiny","url":"https://h/m","filename":"m.bin","extra":1})"));
  ASSERT_TRUE(a.ok()) << a.error();
  EXPECT_EQ(a->id, "tiny");
  EXPECT_EQ(a->sha256, std::nullopt);
  // In array form the optional sha256 can't be skipped over: filename is required and comes after
  // it, so its slot has to be filled.
  auto b = read_model_spec(parse(R"(["tiny","https://h/m","AB12","m.bin"])"));
  ASSERT_TRUE(b.ok()) << b.error();
  EXPECT_EQ(b->sha256, "AB12");
  EXPECT_EQ(b->filename, "m.bin");
  // An explicit null must end up the same as an absent key.
  auto n = read_model_spec(parse(R"({"id":"t","url":"u","sha256":null,"filename":"f"})"));
  ASSERT_TRUE(n.ok());
  EXPECT_EQ(n->sha256, std::nullopt);

  EXPECT_EQ(read_model_spec(parse(R"({"id":"t","url":"u"})")).error(), "missing field `filename`");
  // Equal keys stay next to each other when the reader sorts the members, so the second id is
  // caught even though both values are good strings.
  EXPECT_EQ(read_model_spec(parse(R"({"id":"t","id":"u","url":"u","filename":"f"})")).error(),
            "duplicate field `id`");
  // Numbers are not converted to text: the 5 is refused, and the error describes the value found.
  EXPECT_EQ(read_model_spec(parse(R"({"id":5,"url":"u","filename":"f"})")).error(),
            "invalid type: integer `5`, expected a string");
}

TEST(SpeechTypes, TranscribeRequest) {
  // Mixes integer, fraction, negative and exponent forms, since the float reader takes every
  // number kind; language and translate are left out to check their defaults.
  auto r = read_transcribe_request(parse(R"({"modelId":"m","filename":"f.bin","audio":[0,0.5,-1,1e-3]})"));
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->audio, (std::vector<float>{0.0f, 0.5f, -1.0f, 1e-3f}));
  EXPECT_EQ(r->language, std::nullopt);
  EXPECT_FALSE(r->translate);

  // Fills every position, so it also checks that language and translate are taken from indexes 3
  // and 4.
  auto arr = read_transcribe_request(parse(R"(["m","f.bin",[],"de",true])"));
  ASSERT_TRUE(arr.ok()) << arr.error();
  EXPECT_EQ(arr->language, "de");
  EXPECT_TRUE(arr->translate);

  EXPECT_EQ(read_transcribe_request(parse(R"({"modelId":"m","filename":"f"})")).error(), "missing field `audio`");
  EXPECT_EQ(read_transcribe_request(parse(R"({"modelId":"m","filename":"f","audio":[],"audio":[]})")).error(),
            "duplicate field `audio`");
  // Ends at index 2, where the required audio should be.
  EXPECT_FALSE(read_transcribe_request(parse(R"(["m","f"])")).ok());
  // Five fields are declared, and the null at index 3 is a valid language, so it is the sixth
  // element that makes this fail.
  EXPECT_FALSE(read_transcribe_request(parse(R"(["m","f",[],null,false,1])")).ok());
  EXPECT_FALSE(read_transcribe_request(parse(R"({"modelId":"m","filename":"f","audio":["x"]})")).ok());
}

TEST(SpeechTypes, JsonForms) {
  // The two times in the result are doubles and keep a ".0" when whole, so 3250.0 is written as
  // such, while the segment times come out as plain integers. Comparing whole strings also fixes
  // the member order.
  TranscribeResult r{"hello there", {{"hello", 0, 1500}, {"there", 1500, 3200}}, 3250.0, 12.5};
  EXPECT_EQ(json::write(to_json(r)),
            R"({"text":"hello there","segments":[{"text":"hello","startMs":0,"endMs":1500},)"
            R"({"text":"there","startMs":1500,"endMs":3200}],"durationMs":3250.0,"processingMs":12.5})");
  // An empty optional must be written as null rather than dropped.
  EXPECT_EQ(json::write(to_json(EngineInfo{"Cpu", 4, std::nullopt, "/d/whisper-models"})),
            R"({"backend":"Cpu","threads":4,"loadedModel":null,"modelsDir":"/d/whisper-models"})");
  EXPECT_EQ(json::write(to_json(DownloadProgress{"m", 0, 10, 0})),
            R"({"id":"m","downloadedBytes":0,"totalBytes":10,"percent":0})");
}

TEST(SpeechTypes, LossyUtf8) {
  EXPECT_EQ(lossy_utf8("plain"), "plain");
  EXPECT_EQ(lossy_utf8("caf\xc3\xa9"), "caf\xc3\xa9");
  // The literal is split because a hex escape takes every hex digit after it, and 'b' is one.
  EXPECT_EQ(lossy_utf8("a\xff" "b"), "a\xef\xbf\xbd" "b");
  EXPECT_EQ(lossy_utf8("\xe2\x82"), "\xef\xbf\xbd");  // a cut sequence is one replacement
}
