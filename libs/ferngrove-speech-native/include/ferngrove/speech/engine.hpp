// The on-device transcription engine: one record per process that keeps at
// most one whisper.cpp model loaded between calls, plus the listing of the
// models folder. Callers serialise access (the application keeps the record
// behind a mutex); nothing here locks.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ferngrove/speech/types.hpp"

struct whisper_context;

namespace ferngrove::speech {

// A loaded model. whisper.cpp only reads a context while decoding, so a
// running transcription keeps its own reference and the engine may drop
// its one (unload, delete) meanwhile; the last reference frees it.
using ModelContext = std::shared_ptr<whisper_context>;

// Checks the model file at path and loads it (CPU only); ModelMissing when
// it is no regular file, Whisper "Failed to create a new whisper context."
// when it cannot be loaded. model_id and filename name it in the log record.
SpeechResult<ModelContext> load_model_file(const std::filesystem::path& path, std::string_view model_id,
                                           std::string_view filename);
// One transcription on its own decoding state.
SpeechResult<TranscribeResult> transcribe_with(const ModelContext& context, std::span<const float> samples,
                                               const TranscribeOptions& options);

class NativeSpeechEngine {
 public:
  explicit NativeSpeechEngine(std::filesystem::path models_dir);

  const std::filesystem::path& models_dir() const { return models_dir_; }
  // The models folder joined with the name, as is.
  std::filesystem::path model_path(std::string_view filename) const;
  // Names of the regular files (links followed) ending in ".bin", in
  // directory order; an unreadable or missing folder gives none.
  std::vector<std::string> list_downloaded() const;
  bool is_model_present(std::string_view filename) const;

  // Keeps the loaded model when its id matches (the file is not looked at);
  // otherwise releases it, checks and loads the file.
  SpeechStatus ensure_loaded(std::string_view model_id, std::string_view filename);
  SpeechResult<TranscribeResult> transcribe(std::span<const float> samples, const TranscribeOptions& options);
  void unload();
  std::optional<std::string> loaded_model() const;
  // The loaded model's context when its id is model_id, else nullptr.
  ModelContext loaded_context(std::string_view model_id) const;
  void set_loaded(std::string model_id, ModelContext context);
  EngineInfo info() const;

 private:
  struct Loaded {
    std::string id;
    ModelContext context;
  };
  std::filesystem::path models_dir_;
  std::optional<Loaded> loaded_;
};

// Routes whisper.cpp's and ggml's own log output nowhere, once per process.
void quiet_native_logs();

// Threads a transcription uses: the processors this process may run on,
// capped at 8; 4 when that cannot be told.
int32_t thread_count();
int32_t thread_count_for(std::optional<long> processors);

// whisper.cpp trusts its model files: some malformed headers crash the
// process or make it allocate without bound. This walks the file's
// structure (header, mel filters, vocabulary, tensor records) and refuses
// anything the loader cannot take safely. The error says what is wrong.
Status<> check_model_file(const std::filesystem::path& path);

}  // namespace ferngrove::speech
