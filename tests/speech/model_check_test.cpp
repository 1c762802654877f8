// Malformed model files must fail the load with whisper.cpp's own text and
// leave the process and the engine usable. Without the structural check
// several of these kill the process inside whisper.cpp (division by zero,
// abort on an unknown type, a stack write past four dimensions) or make it
// allocate without bound.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <utility>

#include "ferngrove/speech/engine.hpp"
#include "log_capture.hpp"
#include "speech_audio.hpp"
#include "tiny_model.hpp"

namespace fs = std::filesystem;
using ferngrove::speech::NativeSpeechEngine;
using speech_fixtures::TinyModelShape;

namespace {

std::string le32(int32_t v) {
  std::string s(4, '\0');
  std::memcpy(s.data(), &v, 4);
  return s;
}

// A tensor record header as the loader reads it.
std::string record(int32_t dims, int32_t name_len, int32_t type, std::vector<int32_t> ne, std::string name) {
  std::string s = le32(dims) + le32(name_len) + le32(type);
  for (int32_t d : ne) s += le32(d);
  return s + name;
}

struct Case {
  const char* what;
  std::function<void(TinyModelShape&)> shape;
  std::string tail;  // appended after a complete model
};

}  // namespace

TEST(ModelCheck, AcceptsWellFormedModelsOfSeveralSizes) {
  auto dir = speech_fixtures::make_temp_dir("check-ok");
  TinyModelShape larger;  // several layers: the size bound must stay below the real weights
  larger.audio_state = larger.text_state = 256;
  larger.audio_head = larger.text_head = 4;
  larger.audio_layer = larger.text_layer = 4;
  larger.audio_ctx = 1500;
  TinyModelShape f32;
  f32.ftype = 0;
  TinyModelShape english;
  english.n_vocab = 51864;
  for (const TinyModelShape& shape : {TinyModelShape{}, larger, f32, english}) {
    speech_fixtures::write_tiny_model(dir / "m.bin", shape);
    auto st = ferngrove::speech::check_model_file(dir / "m.bin");
    EXPECT_TRUE(st.ok()) << st.error();
  }
  fs::remove_all(dir);
}

TEST(ModelCheck, MalformedFilesFailCleanly) {
  const std::vector<Case> cases = {
      {"bad magic", [](TinyModelShape& s) { s.magic = 0x12345678; }, ""},
      {"zero audio heads", [](TinyModelShape& s) { s.audio_head = 0; }, ""},
      {"zero text heads", [](TinyModelShape& s) { s.text_head = 0; }, ""},
      {"heads not dividing the state", [](TinyModelShape& s) { s.audio_head = 3; }, ""},
      // One head per state value: a small file whose first transcription
      // would ask for the attention buffers of 64 heads over 1500 frames.
      {"a head per state value", [](TinyModelShape& s) { s.audio_ctx = 1500; s.audio_head = s.text_head = 64; }, ""},
      {"heads narrower than 64", [](TinyModelShape& s) { s.audio_state = s.text_state = 128; s.audio_head = s.text_head = 4; s.write_tensors = false; }, ""},
      {"more heads than any real model", [](TinyModelShape& s) { s.audio_state = s.text_state = 21 * 64; s.audio_head = s.text_head = 21; s.write_tensors = false; }, ""},
      {"negative vocabulary", [](TinyModelShape& s) { s.n_vocab = -5; }, ""},
      {"vocabulary without the special tokens", [](TinyModelShape& s) { s.n_vocab = 1000; }, ""},
      {"vocabulary beyond the language table", [](TinyModelShape& s) { s.n_vocab = 60000; }, ""},
      {"huge state", [](TinyModelShape& s) { s.audio_state = s.text_state = 1 << 20; s.write_tensors = false; }, ""},
      {"huge text context", [](TinyModelShape& s) { s.text_ctx = 1 << 28; s.write_tensors = false; }, ""},
      {"states differ", [](TinyModelShape& s) { s.text_state = 128; }, ""},
      {"zero layers", [](TinyModelShape& s) { s.audio_layer = 0; }, ""},
      {"negative file type", [](TinyModelShape& s) { s.ftype = -1; }, ""},
      {"unknown file type", [](TinyModelShape& s) { s.ftype = 4; }, ""},
      {"mel count out of range", [](TinyModelShape& s) { s.n_mels = 0; }, ""},
      {"mel filter of another size", [](TinyModelShape& s) { s.filter_fft = 100; }, ""},
      {"negative token count", [](TinyModelShape& s) { s.vocab_count = -1; }, ""},
      {"no weights", [](TinyModelShape& s) { s.write_tensors = false; }, ""},
      {"tensor with seven dimensions", nullptr, record(7, 4, 0, {1, 1, 1, 1, 1, 1, 1}, "abcd")},
      {"tensor with a negative name length", nullptr, record(1, -4, 0, {1}, "")},
      {"tensor of an unknown type", nullptr, record(1, 4, 99, {1}, "abcd")},
      {"tensor data past the end", nullptr, record(2, 4, 0, {64, 1 << 20}, "abcd")},
      {"unknown tensor name", nullptr, record(1, 4, 0, {1}, "abcd") + std::string(4, '\0')},
      {"trailing partial record", nullptr, std::string(5, '\0')},
  };
  auto dir = speech_fixtures::make_temp_dir("check");
  NativeSpeechEngine engine(dir);
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.what);
    TinyModelShape shape;
    if (c.shape) c.shape(shape);
    // A file of its own for each: a refused file is not read again.
    const std::string name = "bad-" + std::to_string(i) + ".bin";
    speech_fixtures::write_tiny_model(dir / name, shape);
    if (!c.tail.empty()) speech_fixtures::append_bytes(dir / name, c.tail);
    auto st = engine.ensure_loaded("bad", name);
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().display(), "whisper error: Failed to create a new whisper context.");
    EXPECT_EQ(engine.loaded_model(), std::nullopt);
  }
  // The engine is still usable afterwards.
  speech_fixtures::write_tiny_model(dir / "good.bin");
  EXPECT_TRUE(engine.ensure_loaded("good", "good.bin").ok());
  fs::remove_all(dir);
}

// whisper.cpp's loader allocates the weight buffers before it finds a
// tensor missing; under the leak checker this test fails when they are not
// freed with the refused context.
TEST(ModelCheck, AFileTheLoaderRefusesIsFreedAndNotReadAgainUntilItChanges) {
  auto dir = speech_fixtures::make_temp_dir("check-short");
  TinyModelShape shape;
  shape.omit_tensor = "decoder.blocks.0.cross_attn.out.bias";
  speech_fixtures::write_tiny_model(dir / "m.bin", shape);
  ASSERT_TRUE(ferngrove::speech::check_model_file(dir / "m.bin").ok()) << "structurally sound, only incomplete";
  speech_fixtures::LogCapture log;
  NativeSpeechEngine engine(dir);
  const std::string refused = "whisper error: Failed to create a new whisper context.";
  for (int attempt = 0; attempt < 3; ++attempt) {
    auto st = engine.ensure_loaded("m", "m.bin");
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().display(), refused);
    EXPECT_EQ(engine.loaded_model(), std::nullopt);
  }
  EXPECT_EQ(log.take(), std::vector<std::string>{"[speech-native] cannot load m (m.bin): whisper.cpp refused the file"})
      << "the refused file is read once";

  // Rewritten in place: its size changes, so it is tried again.
  speech_fixtures::write_tiny_model(dir / "m.bin");
  EXPECT_TRUE(engine.ensure_loaded("m", "m.bin").ok());
  EXPECT_EQ(log.take().size(), 1u) << "the load record";
  // A file the check refuses is remembered the same way, and forgotten
  // once its modification time moves on.
  speech_fixtures::append_bytes(dir / "m.bin", std::string(5, '\0'));
  engine.unload();
  EXPECT_EQ(engine.ensure_loaded("m", "m.bin").error().display(), refused);
  EXPECT_EQ(engine.ensure_loaded("m", "m.bin").error().display(), refused);
  EXPECT_EQ(log.take(), std::vector<std::string>{"[speech-native] cannot load m (m.bin): truncated tensor record"});
  fs::last_write_time(dir / "m.bin", fs::last_write_time(dir / "m.bin") + std::chrono::seconds(1));
  EXPECT_EQ(engine.ensure_loaded("m", "m.bin").error().display(), refused);
  EXPECT_EQ(log.take().size(), 1u);
  fs::remove_all(dir);
}
