// The on-device transcription engine: one record per process that keeps at
// most one whisper.cpp model loaded between calls, plus the listing of the
// models folder. Callers serialise access (the application keeps the record
// behind a mutex); nothing here locks.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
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

// What identifies the contents of a model file without reading it: a
// download's rename gives a new inode, a rewrite in place a new size or
// modification time.
struct ModelFileStamp {
  uint64_t device = 0, inode = 0, size = 0;
  int64_t mtime_ns = 0;
  bool operator==(const ModelFileStamp&) const = default;
};
std::optional<ModelFileStamp> model_file_stamp(const std::filesystem::path& path);

// Model files that failed to load, each with its stamp from before the load
// read it. A refused file stays refused, without being read again, until
// its stamp changes. Safe to share between threads.
class RefusedModels {
 public:
  bool refuses(const std::filesystem::path& path) const;
  void remember(const std::filesystem::path& path, const ModelFileStamp& stamp);
  void forget(const std::filesystem::path& path);

 private:
  mutable std::mutex mutex_;
  std::map<std::filesystem::path, ModelFileStamp> refused_;
};

// Checks the model file at path and loads it (CPU only); ModelMissing when
// it is no regular file, Whisper "Failed to create a new whisper context."
// when it cannot be loaded or `refused` holds it unchanged. A failure of
// the check or of whisper.cpp's loader goes into `refused`. model_id and
// filename name the model in the log records.
SpeechResult<ModelContext> load_model_file(const std::filesystem::path& path, std::string_view model_id,
                                           std::string_view filename, RefusedModels& refused);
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
  RefusedModels& refused_models() { return refused_; }

 private:
  struct Loaded {
    std::string id;
    ModelContext context;
  };
  std::filesystem::path models_dir_;
  std::optional<Loaded> loaded_;
  RefusedModels refused_;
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
// Only the magic and the header's counts: enough to tell a model from an
// empty, cut-off or foreign file without reading the weights.
Status<> check_model_header(const std::filesystem::path& path);

}  // namespace ferngrove::speech
