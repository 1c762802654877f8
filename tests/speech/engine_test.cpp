// The engine on a generated whisper.cpp model and real espeak-ng speech. A
// random model reads no real words, so these check the mechanics: loading,
// reuse, segments and their times, durations and the error texts.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <set>

#include "ferngrove/speech/engine.hpp"
#include "ferngrove/speech/log.hpp"
#include "speech_audio.hpp"
#include "tiny_model.hpp"

namespace fs = std::filesystem;
using ferngrove::speech::NativeSpeechEngine;
using ferngrove::speech::TranscribeOptions;
using ferngrove::speech::TranscribeResult;

namespace {

// Drives NativeSpeechEngine through loading, transcribing, unloading and listing, with a small
// generated model in a temporary folder. A test gives the engine that folder, loads a file by id
// and name, then passes samples to transcribe, which fails when nothing is loaded. Results are
// checked for consistent times, durations and joined text, not for particular words. The later
// tests cover log records, the thread count and which files in a folder count as models.
class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = speech_fixtures::make_temp_dir("engine");
    speech_fixtures::write_tiny_model(dir_ / "tiny.bin");
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Made on first use and kept for the rest of the test, so tests that need no speech do not pay
  // for the synthesis. It works in dir_, so SetUp must have run.
  const std::vector<float>& speech() {
    if (speech_.empty()) speech_ = speech_fixtures::spoken_samples("Please remind me to water the ferns tomorrow morning, and then call the garden shop about the new shelves before noon.", dir_);
    return speech_;
  }

  fs::path dir_;
  std::vector<float> speech_;
};

// Holds for any successful result, including one without segments, whose text must then be empty.
// Audio is 16 kHz, or 16 samples per millisecond, so 8 samples last 0.5 ms; the cast keeps that
// fraction.
void expect_well_formed(const TranscribeResult& r, size_t samples) {
  EXPECT_DOUBLE_EQ(r.duration_ms, static_cast<double>(samples) / 16.0);
  EXPECT_GT(r.processing_ms, 0.0);
  std::string joined;
  int64_t previous_start = 0;
  for (const auto& s : r.segments) {
    EXPECT_FALSE(s.text.empty());
    EXPECT_NE(s.text.front(), ' ');
    EXPECT_NE(s.text.back(), ' ');
    // Only starts are compared, so segments may overlap or start together. Beginning at 0 also
    // rules out a negative first start.
    EXPECT_GE(s.start_ms, previous_start);
    EXPECT_LE(s.start_ms, s.end_ms);
    EXPECT_EQ(s.start_ms % 10, 0) << "whisper.cpp counts in 10 ms steps";
    EXPECT_EQ(s.end_ms % 10, 0);
    previous_start = s.start_ms;
    if (!joined.empty()) joined += ' ';
    joined += s.text;
  }
  EXPECT_EQ(r.text, joined);
}

}  // namespace

TEST_F(EngineTest, TranscribesSpeechIntoTimedSegments) {
  NativeSpeechEngine engine(dir_);
  ASSERT_TRUE(engine.ensure_loaded("tiny", "tiny.bin").ok());
  EXPECT_EQ(engine.loaded_model(), "tiny");

  auto r = engine.transcribe(speech(), TranscribeOptions{});
  ASSERT_TRUE(r.ok()) << r.error().display();
  // Must stop the test here, since back() below needs at least one segment.
  ASSERT_FALSE(r->segments.empty());
  expect_well_formed(*r, speech().size());
  // Segment times stay inside the 30 s window whisper.cpp decodes.
  EXPECT_LE(r->segments.back().end_ms, 30000);

  // A given language and translation go through the same path.
  auto en = engine.transcribe(speech(), TranscribeOptions{"en", true});
  ASSERT_TRUE(en.ok()) << en.error().display();
  expect_well_formed(*en, speech().size());
}

TEST_F(EngineTest, KeepsTheLoadedModelForTheSameIdWithoutTouchingTheDisk) {
  NativeSpeechEngine engine(dir_);
  ASSERT_TRUE(engine.ensure_loaded("tiny", "tiny.bin").ok());
  // With the file gone and other.bin never written, a second read from disk would fail as a
  // missing model. The transcription afterwards shows that the kept model still works, not just
  // that its id is remembered.
  fs::remove(dir_ / "tiny.bin");
  // Same id, another (missing) file name: the model in memory is used.
  ASSERT_TRUE(engine.ensure_loaded("tiny", "other.bin").ok());
  auto r = engine.transcribe(std::vector<float>(16000, 0.0f), TranscribeOptions{});
  ASSERT_TRUE(r.ok()) << r.error().display();
  EXPECT_DOUBLE_EQ(r->duration_ms, 1000.0);
}

TEST_F(EngineTest, ANewIdWithAMissingFileReleasesTheLoadedModel) {
  NativeSpeechEngine engine(dir_);
  ASSERT_TRUE(engine.ensure_loaded("tiny", "tiny.bin").ok());
  auto st = engine.ensure_loaded("base", "ggml-base.bin");
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().display(), "model file missing: " + (dir_ / "ggml-base.bin").string());
  // The old model is gone even though the new one could not be loaded. A caller that wants it back
  // has to load it again.
  EXPECT_EQ(engine.loaded_model(), std::nullopt);
  // A folder under the model's name is no model file either.
  fs::create_directory(dir_ / "dir.bin");
  EXPECT_EQ(engine.ensure_loaded("d", "dir.bin").error().kind, ferngrove::speech::SpeechError::Kind::ModelMissing);
}

TEST_F(EngineTest, SampleCountsAndErrorsKeepTheModelLoaded) {
  NativeSpeechEngine engine(dir_);
  // The buffer is not empty, so the missing model is the only reason to fail.
  auto none = engine.transcribe(std::vector<float>(10, 0.0f), TranscribeOptions{});
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().display(), "no model loaded — call ensure_loaded first");

  ASSERT_TRUE(engine.ensure_loaded("tiny", "tiny.bin").ok());
  auto empty = engine.transcribe({}, TranscribeOptions{});
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(empty.error().display(), "whisper error: Input sample buffer was empty.");
  // A rejected call leaves the model loaded, so the caller can go on without another
  // ensure_loaded.
  EXPECT_EQ(engine.loaded_model(), "tiny");

  // The explicit length keeps the embedded NUL; built from the literal alone, the string would end
  // at "e". A C string cannot carry such a language code whole, and the engine must report that as
  // an error.
  auto nul = engine.transcribe(std::vector<float>(8, 0.0f), TranscribeOptions{std::string("e\0n", 3), false});
  ASSERT_FALSE(nul.ok());
  EXPECT_EQ(nul.error().kind, ferngrove::speech::SpeechError::Kind::Whisper);

  // Padded to whisper.cpp's shortest input, eight samples give one mel
  // frame, enough for language detection too.
  auto eight = engine.transcribe(std::vector<float>(8, 0.0f), TranscribeOptions{});
  ASSERT_TRUE(eight.ok()) << eight.error().display();
  EXPECT_DOUBLE_EQ(eight->duration_ms, 0.5);
  expect_well_formed(*eight, 8);
  EXPECT_EQ(engine.loaded_model(), "tiny");

  engine.unload();
  EXPECT_EQ(engine.loaded_model(), std::nullopt);
  engine.unload();  // nothing loaded: still fine
}

// whisper.cpp's reflective pad reads the 200 samples after the first one
// whatever the length: under AddressSanitizer each of these read past the
// caller's buffer before it was padded.
TEST_F(EngineTest, AudioShorterThanThePadIsTranscribedAsIs) {
  NativeSpeechEngine engine(dir_);
  ASSERT_TRUE(engine.ensure_loaded("tiny", "tiny.bin").ok());
  // The pad reads samples 1 to 200, so 201 is the first length that holds them all and 200 is one
  // short. One sample is the smallest input that is not empty.
  for (size_t n : {1u, 8u, 200u, 201u}) {
    SCOPED_TRACE(n);
    const std::vector<float> samples(n, 0.25f);  // exactly n: nothing after it to read
    auto r = engine.transcribe(samples, TranscribeOptions{"en", false});
    ASSERT_TRUE(r.ok()) << r.error().display();
    EXPECT_DOUBLE_EQ(r->duration_ms, static_cast<double>(n) / 16.0) << "the length is the caller's, not the pad's";
    expect_well_formed(*r, n);
  }
}

namespace {
std::mutex g_records_mutex;
std::vector<std::string> g_records;
// The level is ignored, so the count of one below covers records of every level. The lock is there
// because a sink may be called from more than one thread.
void capture(ferngrove::speech::LogLevel, std::string_view target, std::string_view text) {
  std::lock_guard lock(g_records_mutex);
  g_records.push_back(std::string(target) + "|" + std::string(text));
}
}  // namespace

TEST_F(EngineTest, LoadIsLoggedThroughTheFacadeAndSetsNoEnvironment) {
  ferngrove::speech::set_log_sink(capture);
  NativeSpeechEngine engine(dir_);
  ASSERT_TRUE(engine.ensure_loaded("tiny", "tiny.bin").ok());
  ferngrove::speech::set_log_sink(nullptr);
  ASSERT_EQ(g_records.size(), 1u);
  // rfind with position 0 matches only at the start, which makes this a prefix test. The load time
  // differs between runs, so only the text on either side of it is compared.
  EXPECT_EQ(g_records[0].rfind("ferngrove_speech_native::engine|[speech-native] loaded tiny (tiny.bin) in ", 0), 0u)
      << g_records[0];
  EXPECT_NE(g_records[0].find(" — backend=Cpu"), std::string::npos);
  // Also needs the test process to start without these two variables, since getenv cannot tell who
  // set them.
  EXPECT_EQ(std::getenv("WHISPER_LOG_LEVEL"), nullptr);
  EXPECT_EQ(std::getenv("GGML_METAL_LOG_LEVEL"), nullptr);
}

TEST(EngineInfo, ReportsBackendThreadsModelAndFolder) {
  // The folder does not exist, which shows that building an engine and asking for its info need no
  // models on disk.
  NativeSpeechEngine engine("/nonexistent/whisper-models");
  auto info = engine.info();
  EXPECT_EQ(info.backend, "Cpu");
  EXPECT_EQ(info.threads, ferngrove::speech::thread_count());
  EXPECT_GE(info.threads, 1);
  EXPECT_LE(info.threads, 8);
  EXPECT_EQ(info.loaded_model, std::nullopt);
  EXPECT_EQ(info.models_dir, "/nonexistent/whisper-models");

  struct Case {
    std::optional<long> processors;
    int32_t threads;
  };
  // Without a processor count the result is 4. Otherwise the count is used up to a limit of 8: 16
  // gives 8, while 8, 2 and 1 stay as they are.
  for (const Case& c : {Case{std::nullopt, 4}, Case{16, 8}, Case{8, 8}, Case{2, 2}, Case{1, 1}})
    EXPECT_EQ(ferngrove::speech::thread_count_for(c.processors), c.threads);
}

TEST(ModelStore, ListsPresentModelFilesThatPassTheHeaderTest) {
  auto dir = speech_fixtures::make_temp_dir("store");
  NativeSpeechEngine missing(dir / "whisper-models");
  EXPECT_TRUE(missing.list_downloaded().empty());
  EXPECT_FALSE(missing.is_model_present("a.bin"));
  EXPECT_FALSE(fs::exists(dir / "whisper-models")) << "looking creates nothing";

  const fs::path m = dir / "whisper-models";
  fs::create_directories(m);
  speech_fixtures::write_tiny_model(m / "a.bin");
  // These are copies of a valid model, so the name alone decides. The listing wants a lower-case
  // .bin at the end, accepts a bare ".bin" and leaves out the name that is not valid UTF-8.
  for (const char* name : {"b.BIN", "c.bin.partial", ".bin", "notes.txt", "\xff\xfe.bin"})
    fs::copy_file(m / "a.bin", m / name);
  // Under a model's name but no model: empty, cut off in the header, not ggml.
  std::ofstream(m / "empty.bin");
  std::ofstream(m / "junk.bin") << "x";
  std::ifstream a(m / "a.bin", std::ios::binary);
  std::string head(20, '\0');
  a.read(head.data(), 20);
  std::ofstream(m / "cut.bin", std::ios::binary) << head;
  // The spaces make this longer than the 20 bytes of cut.bin, so it has to be refused for its
  // content and not for being short.
  std::ofstream(m / "html.bin") << "<html>404 Not Found</html>" << std::string(100, ' ');
  fs::create_directory(m / "folder.bin");
  fs::create_symlink(m / "a.bin", m / "link.bin");
  // "gone" is never created, so this link leads nowhere, while link.bin above leads to a real
  // model. Links count by what they point to.
  fs::create_symlink(m / "gone", m / "dangling.bin");

  NativeSpeechEngine engine(m);
  const auto names = engine.list_downloaded();
  // Compared as sets because a folder is read in no fixed order.
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()), (std::set<std::string>{"a.bin", ".bin", "link.bin"}));
  EXPECT_TRUE(engine.is_model_present("a.bin"));
  EXPECT_TRUE(engine.is_model_present("link.bin"));
  // Presence is asked for an exact file name and does not apply the listing's suffix rule, so
  // b.BIN is present though it is not listed.
  EXPECT_TRUE(engine.is_model_present("b.BIN"));
  EXPECT_FALSE(engine.is_model_present("folder.bin"));
  EXPECT_FALSE(engine.is_model_present("dangling.bin"));
  EXPECT_EQ(engine.model_path("a.bin"), m / "a.bin");
  fs::remove_all(dir);
}
