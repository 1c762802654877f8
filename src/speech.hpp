// Speech recognition: the command rows and the managed state.
#pragma once

#include <gio/gio.h>

#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>

#include "command.hpp"
#include "ferngrove/speech/download.hpp"
#include "ferngrove/speech/engine.hpp"

namespace ferngrove_lib {

namespace speech = ferngrove::speech;

// The models folder: the application data directory joined with
// "whisper-models". Computing it creates nothing.
Result<std::filesystem::path> models_dir(shell::AppHandle& app);

class SpeechState {
 public:
  // Downloads trust the system's TLS roots.
  static std::shared_ptr<SpeechState> create();
  // Downloads trust only `trust` (tests with their own CA).
  static std::shared_ptr<SpeechState> create_with_trust(GTlsDatabase* trust);

  const speech::DownloadClient& client() const { return *client_; }

  // Registers a running download of id into filename: its new cancel flag,
  // or "model {} is already downloading". Two downloads into one file name
  // would write the same partial file, so a second one under another id is
  // refused too ("model file {} is already being downloaded").
  Result<std::shared_ptr<speech::CancelFlag>> begin_download(const std::string& id, const std::string& filename);
  void end_download(const std::string& id);
  // Raises the flag of the running download of id; nothing for another id.
  Status<> cancel_download(const std::string& id);

  // The engine slot access: locks the engine, creates the record for the
  // folder `dir` gives when the slot is empty, runs fn on it. The lock is
  // held for fn only; a transcription does not hold it while it decodes.
  template <class F>
  auto with_engine(const std::function<Result<std::filesystem::path>()>& dir, F&& fn)
      -> Result<std::invoke_result_t<F, speech::NativeSpeechEngine&>> {
    std::lock_guard lock(engine_mutex_);
    if (engine_poisoned_) return Err{std::string("engine lock poisoned")};
    if (!engine_) {
      FG_TRY(auto folder, dir());
      engine_ = std::make_shared<speech::NativeSpeechEngine>(std::move(folder));
    }
    try {
      return fn(*engine_);
    } catch (...) {
      engine_poisoned_ = true;
      throw;
    }
  }

  // Held by a transcription from before its model is looked up until its
  // result is built: transcriptions run one at a time, in lock order.
  std::mutex& transcriptions() { return transcriptions_; }

 private:
  explicit SpeechState(std::unique_ptr<speech::DownloadClient> client) : client_(std::move(client)) {}

  std::unique_ptr<speech::DownloadClient> client_;
  std::mutex downloads_mutex_;
  bool downloads_poisoned_ = false;
  struct Running {
    std::shared_ptr<speech::CancelFlag> flag;
    std::string filename;
  };
  std::map<std::string, Running, std::less<>> downloads_;
  std::mutex engine_mutex_;
  bool engine_poisoned_ = false;
  std::shared_ptr<speech::NativeSpeechEngine> engine_;
  std::mutex transcriptions_;
};

std::span<const Command> speech_commands();

}  // namespace ferngrove_lib
