// The speech, voice and speaker commands through the real command table on
// a window-less host: argument texts, the model store, transcription,
// downloads with their events, and the engine commands' independence from a
// running transcription.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <future>
#include <set>

#include "../support/command_call.hpp"
#include "ferngrove/shell/headless.hpp"
#include "https_server.hpp"
#include "log_capture.hpp"
#include "lib.hpp"
#include "speech.hpp"
#include "speech_audio.hpp"
#include "tiny_model.hpp"

#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace {

namespace fs = std::filesystem;
namespace shell = ferngrove::shell;
namespace json = ferngrove::support::json;
using ferngrove_lib::SpeechState;
using shell::Json;

using command_call::Answer;

// Gives each test its own data folder, speech state and host with one window called main. The
// state is shared with the host's commands and kept here too, so that a test can load a model or
// hold a lock beside them.
class Commands : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = speech_fixtures::make_temp_dir("commands");
    // Set before the state and the host are made, so that the model store lies in this test's
    // folder. models_ below names the same place: data home, application identifier,
    // whisper-models.
    setenv("XDG_DATA_HOME", dir_.c_str(), 1);
    cert_ = loopback::make_test_certificate(dir_);
    GError* error = nullptr;
    // The certificate just made also serves the loopback server in the download test. Trusting its
    // file lets the downloader accept that server.
    trust_ = g_tls_file_database_new(cert_.cert.c_str(), &error);
    ASSERT_NE(trust_, nullptr);
    state_ = SpeechState::create_with_trust(trust_);
    // Registered before the host is built, because the host is given the builder's states at that
    // point.
    builder_.manage(state_);
    host_ = std::make_unique<shell::HeadlessHost>(
        "test.ferngrove.speech", builder_.states(), std::set<std::string>{"main"},
        [this](std::string_view, std::string_view event, const std::string& payload) {
          // A download reports its progress while the test may be reading the list from another
          // thread, so both sides take the mutex.
          std::lock_guard lock(events_mutex_);
          if (event == "speech:download-progress") events_.push_back(payload);
        });
    models_ = dir_ / "test.ferngrove.speech" / "whisper-models";
  }
  void TearDown() override {
    // The host goes first because its event callback uses this fixture. By member order alone,
    // events_ and its mutex would be destroyed before it. The folder is removed last, once state
    // and host are gone.
    host_.reset();
    state_.reset();
    g_object_unref(trust_);
    fs::remove_all(dir_);
  }

  // An unknown command is a failure at once, so a mistyped name is not mistaken for a command that
  // answered with an error.
  Answer call(const std::string& command, const std::string& args) {
    Answer a = command_call::call(*host_, command, args);
    EXPECT_TRUE(a.known) << command;
    return a;
  }

  std::vector<std::string> events() {
    // Returns a copy made under the lock, so the caller can look through it while more events come
    // in.
    std::lock_guard lock(events_mutex_);
    return events_;
  }

  fs::path dir_, models_;
  loopback::TestCertificate cert_;
  GTlsDatabase* trust_ = nullptr;
  std::shared_ptr<SpeechState> state_;
  shell::Builder builder_;
  std::unique_ptr<shell::HeadlessHost> host_;
  std::mutex events_mutex_;
  std::vector<std::string> events_;
};

struct Case {
  const char* command;
  const char* args;
  bool ok;
  std::string answer;  // the result as JSON, or the error text
};

// The call is passed in as a function because Commands::call is protected: the test bodies belong
// to derived classes and can reach it, this free function cannot.
void run_cases(Commands* self, const std::vector<Case>& cases,
               const std::function<Answer(const std::string&, const std::string&)>& call) {
  (void)self;
  for (const Case& c : cases) {
    // Names the command and its arguments in each failure. The checks below are not fatal, so one
    // wrong answer does not hide the cases after it.
    SCOPED_TRACE(std::string(c.command) + " " + c.args);
    Answer a = call(c.command, c.args);
    EXPECT_EQ(a.ok, c.ok);
    EXPECT_EQ(a.text(), c.answer);
  }
}

}  // namespace

TEST_F(Commands, VoiceAndSpeakerAnswerTheirTextsAfterReadingTheirArguments) {
  const std::string mac = "On-device live transcription is only available on macOS.";
  const std::string oru = "Oru's voice is not available on this platform yet.";
  // Bad arguments must give their own error and not the platform's refusal, which shows that they
  // are read first. For the session, 0 and 18446744073709551615, the largest u64, are accepted,
  // while -1 is a wrong value and 1.5 a wrong type. Structs may also come as lists in field order,
  // as in ["speak","m1","Hi"]. Unknown keys are ignored, repeated ones are not.
  const std::vector<Case> cases = {
      {"voice_live_available", "{}", true, "false"},
      {"voice_live_available", R"({"unexpected":1})", true, "false"},
      {"voice_speaker_available", "[1,2]", true, "false"},
      {"voice_live_start", "{}", false, mac},
      {"voice_live_start", R"({"options":null})", false, mac},
      {"voice_live_start", R"({"options":{"locale":"de-CH"}})", false, mac},
      {"voice_live_start", R"({"options":["en-GB"]})", false, mac},
      {"voice_live_start", R"({"options":"en"})", false,
       "invalid args `options` for command `voice_live_start`: invalid type: string \"en\", expected struct "
       "LiveOptions"},
      {"voice_live_start", R"({"options":{"locale":"a","locale":"b"}})", false,
       "invalid args `options` for command `voice_live_start`: duplicate field `locale`"},
      {"voice_live_stop", R"({"session":0})", true, "null"},
      {"voice_live_cancel", R"({"session":18446744073709551615})", true, "null"},
      {"voice_live_stop", R"({"session":-1})", false,
       "invalid args `session` for command `voice_live_stop`: invalid value: integer `-1`, expected u64"},
      {"voice_live_stop", R"({"session":1.5})", false,
       "invalid args `session` for command `voice_live_stop`: invalid type: floating point `1.5`, expected u64"},
      {"voice_live_cancel", "{}", false,
       "invalid args `session` for command `voice_live_cancel`: command voice_live_cancel missing required key "
       "session"},
      {"voice_speaker_send", R"({"command":{"type":"speak","id":"m1"}})", false, oru},
      {"voice_speaker_send", R"({"command":{"type":"speak","id":"m1","text":"Hi","final":false,"speed":1.25}})",
       false, oru},
      {"voice_speaker_send", R"({"command":{"type":"prepare"}})", false, oru},
      {"voice_speaker_send", R"({"command":{"type":"cancel"}})", false, oru},
      {"voice_speaker_send", R"({"command":["speak","m1","Hi"]})", false, oru},
      {"voice_speaker_send", R"({"command":{"type":"speak","text":"Hi"}})", false,
       "invalid args `command` for command `voice_speaker_send`: missing field `id`"},
      {"voice_speaker_send", R"({"command":{"type":"Speak","id":"m1"}})", false,
       "invalid args `command` for command `voice_speaker_send`: unknown variant `Speak`, expected one of "
       "`prepare`, `speak`, `cancel`"},
      {"voice_speaker_send", R"({"command":{"id":"m1"}})", false,
       "invalid args `command` for command `voice_speaker_send`: missing field `type`"},
      {"voice_speaker_send", R"({"command":{"type":"speak","id":"a","id":"b"}})", false,
       "invalid args `command` for command `voice_speaker_send`: duplicate field `id`"},
      {"voice_speaker_send", R"({"command":"speak"})", false,
       "invalid args `command` for command `voice_speaker_send`: invalid type: string \"speak\", expected "
       "internally tagged enum SpeakerCommand"},
  };
  run_cases(this, cases, [this](const std::string& c, const std::string& a) { return call(c, a); });
}

TEST_F(Commands, ModelStoreListsTellsAndDeletes) {
  EXPECT_EQ(call("speech_list_downloaded", "{}").text(), "[]");
  EXPECT_EQ(call("speech_model_present", R"({"filename":"ggml-tiny.bin"})").text(), "false");
  EXPECT_FALSE(fs::exists(models_)) << "looking creates no folder";

  fs::create_directories(models_);
  // A whole model and an unfinished download lie side by side. Only the whole one may be listed.
  speech_fixtures::write_tiny_model(models_ / "ggml-tiny.bin");
  std::ofstream(models_ / "ggml-base.bin.partial") << "half";
  EXPECT_EQ(call("speech_list_downloaded", "{}").text(), R"(["ggml-tiny.bin"])");
  EXPECT_EQ(call("speech_model_present", R"({"filename":"ggml-tiny.bin"})").text(), "true");

  // Deleting under another id leaves the loaded model loaded.
  auto loaded = state_->with_engine([] { return ferngrove::support::Result<fs::path>(fs::path()); },
                                    [](ferngrove::speech::NativeSpeechEngine& e) {
                                      return e.ensure_loaded("tiny", "ggml-tiny.bin").ok();
                                    });
  // Two results in one: whether the engine could be had at all, and whether it loaded the file
  // under the id "tiny". Without a loaded model the checks below would prove nothing.
  ASSERT_TRUE(loaded.ok() && *loaded);
  std::ofstream(models_ / "other.bin") << "x";
  EXPECT_EQ(call("speech_delete_model", R"({"id":"other","filename":"other.bin"})").text(), "null");
  EXPECT_EQ(json::write(*json::parse(call("speech_engine_info", "{}").text()).value().find("loadedModel")), "\"tiny\"");
  // Deleting the loaded model unloads it first.
  EXPECT_EQ(call("speech_delete_model", R"({"id":"tiny","filename":"ggml-tiny.bin"})").text(), "null");
  // The file is gone and the engine has let go of the model, so nothing stays loaded that the
  // store no longer has.
  EXPECT_FALSE(fs::exists(models_ / "ggml-tiny.bin"));
  EXPECT_EQ(json::write(*json::parse(call("speech_engine_info", "{}").text()).value().find("loadedModel")), "null");
  // A missing file is no error.
  EXPECT_EQ(call("speech_delete_model", R"({"id":"tiny","filename":"ggml-tiny.bin"})").text(), "null");
}

TEST_F(Commands, FileNamesThatAreNotPlainAreRefusedFirst) {
  fs::create_directories(dir_ / "test.ferngrove.speech");
  // Lies one level above the model folder, just where "../precious.bin" would lead. It must still
  // be there at the end.
  std::ofstream(dir_ / "test.ferngrove.speech" / "precious.bin") << "keep me";
  for (const std::string& bad : std::vector<std::string>{"", ".", "..", "../precious.bin", "sub/x.bin", "sub\\x.bin"}) {
    SCOPED_TRACE(bad);
    // Writing the name as JSON quotes and escapes it, so the same text fits into the arguments and
    // into the expected message. The backslash name, for example, shows its backslash doubled in
    // both.
    const std::string name = json::write(Json(bad));
    const std::string refusal = "invalid model file name " + name + ": expected a plain file name";
    EXPECT_EQ(call("speech_delete_model", R"({"id":"x","filename":)" + name + "}").text(), refusal);
    EXPECT_EQ(call("speech_model_present", R"({"filename":)" + name + "}").text(), refusal);
    EXPECT_EQ(call("speech_transcribe", R"({"request":{"modelId":"x","audio":[0],"filename":)" + name + "}}").text(),
              refusal);
    // The same refusal for an address with nothing to download shows that the name is checked
    // before a connection is tried.
    EXPECT_EQ(call("speech_download_model",
                   R"({"spec":{"id":"x","url":"https://127.0.0.1:1/","filename":)" + name + "}}")
                  .text(),
              refusal);
  }
  EXPECT_TRUE(fs::exists(dir_ / "test.ferngrove.speech" / "precious.bin"));
}

TEST_F(Commands, TranscribesThroughTheTableAndReportsTheEngine) {
  fs::create_directories(models_);
  speech_fixtures::write_tiny_model(models_ / "ggml-tiny.bin");
  auto samples = speech_fixtures::spoken_samples("Good morning, this is a short test.", dir_);
  Json audio = Json::array();
  // The request is built as a value because it holds all the samples of a spoken sentence. The
  // error cases further down fit into literals.
  for (float s : samples) audio.push(Json(static_cast<double>(s)));
  Json request = Json::object();
  request.set("modelId", "tiny");
  request.set("filename", "ggml-tiny.bin");
  request.set("audio", audio);
  Json args = Json::object();
  args.set("request", request);

  Answer a = call("speech_transcribe", json::write(args));
  ASSERT_TRUE(a.ok) << a.text();
  const Json& r = a.value;
  ASSERT_TRUE(r.is_object());
  std::vector<std::string> keys;
  for (const auto& m : r.as_object()) keys.push_back(m.first);
  // Compared as a list, so the order of the keys is fixed too and not just their presence.
  EXPECT_EQ(keys, (std::vector<std::string>{"text", "segments", "durationMs", "processingMs"}));
  // Sixteen samples make one millisecond at 16 kHz, so 32000 samples, for example, give 2000.
  EXPECT_DOUBLE_EQ(r.find("durationMs")->as_double(), samples.size() / 16.0);
  // Fatal, because the next line reads the first segment.
  ASSERT_FALSE(r.find("segments")->as_array().empty());
  const Json& first = r.find("segments")->as_array()[0];
  EXPECT_LE(first.find("startMs")->as_int(), first.find("endMs")->as_int());

  auto info = call("speech_engine_info", "{}");
  ASSERT_TRUE(info.ok);
  // The number depends on the machine, so it is taken from the engine's own function instead of
  // being written out.
  const std::string threads = std::to_string(ferngrove::speech::thread_count());
  EXPECT_EQ(info.text(), R"({"backend":"Cpu","threads":)" + threads + R"(,"loadedModel":"tiny","modelsDir":)" +
                             json::write(Json(models_.string())) + "}");
  EXPECT_EQ(call("speech_unload", "{}").text(), "null");
  EXPECT_EQ(json::write(*json::parse(call("speech_engine_info", "{}").text()).value().find("loadedModel")), "null");

  // The first two fail while the arguments are read. The third is a list in field order whose
  // empty audio gets as far as whisper. The fourth leaves out the trailing fields, which is
  // allowed, and fails on the model file that was never stored.
  const std::vector<Case> errors = {
      {"speech_transcribe", R"({"request":{"modelId":"tiny","filename":"ggml-tiny.bin"}})", false,
       "invalid args `request` for command `speech_transcribe`: missing field `audio`"},
      {"speech_transcribe", R"({"request":{"modelId":"a","modelId":"b","filename":"f","audio":[]}})", false,
       "invalid args `request` for command `speech_transcribe`: duplicate field `modelId`"},
      {"speech_transcribe", R"({"request":["tiny","ggml-tiny.bin",[],"en",false]})", false,
       "whisper error: Input sample buffer was empty."},
      {"speech_transcribe", R"({"request":["base","ggml-base.bin",[0.1]]})", false,
       "model file missing: " + (models_ / "ggml-base.bin").string()},
  };
  run_cases(this, errors, [this](const std::string& c, const std::string& a) { return call(c, a); });
}

TEST_F(Commands, AModelWhisperRefusesIsReadOnceUntilADownloadReplacesIt) {
  fs::create_directories(models_);
  speech_fixtures::TinyModelShape incomplete;
  // One tensor is left out, so the file is there and can be read but whisper.cpp refuses to make a
  // context from it.
  incomplete.omit_tensor = "encoder.ln_post.bias";
  speech_fixtures::write_tiny_model(models_ / "ggml-tiny.bin", incomplete);
  const std::string request = R"({"request":["tiny","ggml-tiny.bin",[0.0,0.1,0.0,-0.1],"en"]})";
  // Capturing starts before the first attempt, as the number of log lines is what tells whether
  // the file was read again.
  speech_fixtures::LogCapture log;
  for (int i = 0; i < 2; ++i)
    EXPECT_EQ(call("speech_transcribe", request).text(), "whisper error: Failed to create a new whisper context.");
  // Both calls gave the same error but left one line, so the second was answered from the
  // remembered refusal.
  EXPECT_EQ(log.take(), std::vector<std::string>{"[speech-native] cannot load tiny (ggml-tiny.bin): whisper.cpp refused the file"});
  // A finished download moves its partial file into place.
  speech_fixtures::write_tiny_model(models_ / "ggml-tiny.bin.partial");
  // The new file has the same name and the same id. Success below means that the refusal is tied
  // to the old file and not to its name.
  fs::rename(models_ / "ggml-tiny.bin.partial", models_ / "ggml-tiny.bin");
  Answer a = call("speech_transcribe", request);
  EXPECT_TRUE(a.ok) << a.text();
}

TEST_F(Commands, EngineCommandsDoNotWaitForARunningTranscription) {
  fs::create_directories(models_);
  speech_fixtures::write_tiny_model(models_ / "ggml-tiny.bin");
  // What a running transcription holds for its whole length.
  std::unique_lock running(state_->transcriptions());
  // Started while the lock is held, so it has to wait. The checks before the unlock are not fatal
  // on purpose of order: leaving the scope early would make the future's destructor wait for a
  // call that still needs the lock.
  auto queued = std::async(std::launch::async, [this] {
    return call("speech_transcribe", R"({"request":["tiny","ggml-tiny.bin",[0.0,0.1,0.0,-0.1],"en"]})");
  });
  // These run on the event loop in the product: each answers meanwhile.
  EXPECT_TRUE(call("speech_engine_info", "{}").ok);
  EXPECT_EQ(call("speech_list_downloaded", "{}").text(), R"(["ggml-tiny.bin"])");
  EXPECT_EQ(call("speech_model_present", R"({"filename":"ggml-tiny.bin"})").text(), "true");
  // Unloading goes through as well, although a transcription is queued. That one must still
  // succeed afterwards.
  EXPECT_EQ(call("speech_unload", "{}").text(), "null");
  // Still waiting after 50 ms, so the queued call did not slip past the lock.
  EXPECT_EQ(queued.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout)
      << "transcriptions still run one at a time";
  // Has to come before get(), which would otherwise wait forever for a call that is blocked by
  // this thread.
  running.unlock();
  Answer a = queued.get();
  EXPECT_TRUE(a.ok) << a.text();
}

TEST_F(Commands, DownloadsWithEventsRefusesASecondOfTheSameIdAndCancels) {
  loopback::HttpsServer server(cert_);
  // Sent in chunks of 1000 bytes, so progress can be reported on the way to 5000.
  server.route("/tiny.bin", loopback::Route{.body = std::string(5000, 'w'), .chunk = 1000});
  // Stops after 4096 of its 1048576 bytes until the stalls are released, which keeps a download
  // running for as long as the test needs it.
  server.route("/slow.bin", loopback::Route{.generated_size = 1 << 20, .stall_after = 4096});
  const std::string spec = R"({"spec":{"id":"tiny","url":")" + server.url("/tiny.bin") +
                           R"(","sha256":null,"filename":"ggml-tiny.bin"}})";

  // The command answers when the download has ended, so file and events can be checked right after
  // it.
  EXPECT_EQ(call("speech_download_model", spec).text(), "null");
  EXPECT_TRUE(fs::is_regular_file(models_ / "ggml-tiny.bin"));
  const auto sent = events();
  // At least one report on the way and the final one. Fatal, since back() needs an element.
  ASSERT_GE(sent.size(), 2u);
  EXPECT_EQ(sent.back(), R"({"id":"tiny","downloadedBytes":5000,"totalBytes":5000,"percent":100})");

  const std::string slow = R"({"spec":["slow",")" + server.url("/slow.bin") + R"(",null,"ggml-slow.bin"]})";
  // Runs on another thread because the call does not return while the server stalls.
  auto first = std::async(std::launch::async, [&] { return call("speech_download_model", slow); });
  // From here on the first download is known to be under way, so the refusals below do not depend
  // on timing.
  ASSERT_TRUE(server.wait_for_stall());
  EXPECT_EQ(call("speech_download_model", slow).text(), "model slow is already downloading");
  // Another id with the same target file is refused too, with a message that names the file.
  const std::string same_file = R"({"spec":["slow-2",")" + server.url("/tiny.bin") + R"(",null,"ggml-slow.bin"]})";
  EXPECT_EQ(call("speech_download_model", same_file).text(), "model file ggml-slow.bin is already being downloaded");
  // Cancelling an id that is not downloading is no error and leaves the running one alone.
  EXPECT_EQ(call("speech_cancel_download", R"({"id":"nobody"})").text(), "null");
  EXPECT_EQ(call("speech_cancel_download", R"({"id":"slow"})").text(), "null");
  // The server is still stalled here, so the cancel takes effect without waiting for more data.
  // The partial file is removed with it.
  EXPECT_EQ(first.get().text(), "download cancelled");
  EXPECT_FALSE(fs::exists(models_ / "ggml-slow.bin.partial"));
  // Lets the server send the slow file to its end, which the next download needs.
  server.release_stalls();

  // Once the first has ended, the same id may download again.
  EXPECT_EQ(call("speech_download_model", slow).text(), "null");
  // The full 1048576 bytes arrived, so the cancelled attempt left nothing behind that spoils a new
  // one.
  EXPECT_EQ(fs::file_size(models_ / "ggml-slow.bin"), 1u << 20);

  EXPECT_EQ(call("speech_download_model", R"({"spec":{"id":"x","url":"https://127.0.0.1:1/"}})").text(),
            "invalid args `spec` for command `speech_download_model`: missing field `filename`");
}
