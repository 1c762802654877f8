/*
 * Loads whisper.cpp models on the CPU and turns audio samples into text segments.
 * NativeSpeechEngine holds at most one loaded model: ensure_loaded swaps it through
 * load_model_file, and transcribe runs transcribe_with on it. A model file passes check_model_file
 * before whisper.cpp opens it, and RefusedModels remembers the files that failed so that they are
 * not read again until they change. The context holds the weights, while every transcription
 * creates and frees a whisper_state of its own.
 */
#include "ferngrove/speech/engine.hpp"

#include <sched.h>
#include <sys/stat.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>
#include <whisper.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <mutex>

#include "ferngrove/speech/log.hpp"

namespace ferngrove::speech {

namespace fs = std::filesystem;

namespace {

constexpr const char* kContextFailed = "Failed to create a new whisper context.";
constexpr const char* kLogTarget = "ferngrove_speech_native::engine";
// whisper.cpp fills its reflective pad from the 200 samples after the first
// one without looking at the length, so shorter audio is read past its end.
// Shorter audio gets trailing zeros, the silence whisper.cpp pads with anyway.
constexpr size_t kMinSamples = 201;

bool regular_file_at(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);  // follows symbolic links
}

// Unicode White_Space trimmed from both ends of valid UTF-8.
std::string trim_white_space(const std::string& s) {
  const auto* b = reinterpret_cast<const uint8_t*>(s.data());
  const int32_t n = static_cast<int32_t>(s.size());
  int32_t begin = 0;
  while (begin < n) {
    // U8_NEXT moves i past one whole code point, and begin follows only if that was white space. A
    // no-break space (two bytes) and a plain space before "hi" leave begin at 3.
    int32_t i = begin;
    UChar32 c;
    U8_NEXT(b, i, n, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    begin = i;
  }
  int32_t end = n;
  while (end > begin) {
    // U8_PREV steps i back to the start of the code point before it, so end never lands inside a
    // multi-byte character. Text of nothing but white space has begin at n already and yields an
    // empty string.
    int32_t i = end;
    UChar32 c;
    U8_PREV(b, begin, i, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    end = i;
  }
  return s.substr(static_cast<size_t>(begin), static_cast<size_t>(end - begin));
}

// 1.234 seconds gives "1.23s" and 0.0421 seconds gives "42.1ms".
std::string format_elapsed(std::chrono::steady_clock::duration d) {
  const double secs = std::chrono::duration<double>(d).count();
  char buf[64];
  if (secs >= 1.0)
    std::snprintf(buf, sizeof buf, "%.2fs", secs);
  else
    std::snprintf(buf, sizeof buf, "%.1fms", secs * 1000.0);
  return buf;
}

// Takes the return codes of whisper_full_with_state. transcribe_with also asks for -1 itself, for
// input too long to be passed on.
std::string full_error_text(int code) {
  switch (code) {
    case -1: return "Failed to calculate the spectrogram for some reason.";
    case 7: return "Failed to run the encoder.";
    case 8: return "Failed to run the decoder.";
    default: return "Generic whisper error. Varies depending on the function. Error code: " + std::to_string(code);
  }
}

// An empty function rather than a null callback, since null makes whisper.cpp go back to its
// default logger, which writes to stderr.
void drop_log(ggml_log_level, const char*, void*) {}

}  // namespace

void quiet_native_logs() {
  static std::once_flag once;
  std::call_once(once, [] { whisper_log_set(drop_log, nullptr); });
}

// An unknown count gives 4 and a known one is capped at 8: 2 stays 2, 16 becomes 8.
int32_t thread_count_for(std::optional<long> processors) {
  if (!processors || *processors < 1) return 4;
  return static_cast<int32_t>(std::min<long>(*processors, 8));
}

int32_t thread_count() {
  // The affinity mask counts the processors this thread may run on, which can be fewer than the
  // machine has.
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return thread_count_for(std::nullopt);
  return thread_count_for(CPU_COUNT(&set));
}

NativeSpeechEngine::NativeSpeechEngine(fs::path models_dir) : models_dir_(std::move(models_dir)) {}

fs::path NativeSpeechEngine::model_path(std::string_view filename) const { return models_dir_ / filename; }

// A folder that cannot be opened gives an empty list, and an error midway keeps the names found so
// far. Only the header of each file is checked here, so a listed model can still be refused by the
// full check when it is loaded.
std::vector<std::string> NativeSpeechEngine::list_downloaded() const {
  std::vector<std::string> names;
  std::error_code ec;
  fs::directory_iterator it(models_dir_, ec);
  if (ec) return names;
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    const fs::path& p = it->path();
    if (!regular_file_at(p)) continue;
    std::string name = p.filename().string();
    // A name that is not valid UTF-8 would reach the front end altered and could not be used to
    // find the file again.
    if (lossy_utf8(name) != name) continue;
    if (!name.ends_with(".bin")) continue;
    // An empty or foreign file under a model's name is not a model the
    // page could pick.
    if (check_model_header(p).ok()) names.push_back(std::move(name));
  }
  return names;
}

bool NativeSpeechEngine::is_model_present(std::string_view filename) const {
  return regular_file_at(model_path(filename));
}

// Drops only the engine's own hold. A context handed out by loaded_context stays alive until its
// last holder lets go.
void NativeSpeechEngine::unload() { loaded_.reset(); }

std::optional<std::string> NativeSpeechEngine::loaded_model() const {
  if (!loaded_) return std::nullopt;
  return loaded_->id;
}

EngineInfo NativeSpeechEngine::info() const {
  return EngineInfo{"Cpu", thread_count(), loaded_model(), lossy_utf8(models_dir_.string())};
}

// Device, inode, size and modification time in nanoseconds identify one state of a file; 2 s and 5
// ns become 2000000005. stat follows symbolic links, so the stamp is that of the target.
std::optional<ModelFileStamp> model_file_stamp(const fs::path& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return ModelFileStamp{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino),
                        static_cast<uint64_t>(st.st_size),
                        static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

bool RefusedModels::refuses(const fs::path& path) const {
  std::lock_guard lock(mutex_);
  auto it = refused_.find(path);
  // A replaced or edited file has another stamp and may be tried again. If the file cannot be
  // examined, the empty stamp equals no stored one and the answer is false.
  return it != refused_.end() && model_file_stamp(path) == it->second;
}

void RefusedModels::remember(const fs::path& path, const ModelFileStamp& stamp) {
  std::lock_guard lock(mutex_);
  refused_[path] = stamp;
}

void RefusedModels::forget(const fs::path& path) {
  std::lock_guard lock(mutex_);
  refused_.erase(path);
}

namespace {

whisper_context* init_context(const std::string& path_text) {
  whisper_context_params params = whisper_context_default_params();
  params.use_gpu = false;
  params.flash_attn = false;
  params.gpu_device = 0;
  params.dtw_token_timestamps = false;
  params.dtw_aheads_preset = WHISPER_AHEADS_NONE;
  params.dtw_n_top = -1;
  params.dtw_aheads = {0, nullptr};
  params.dtw_mem_size = size_t{128} * 1024 * 1024;
  try {
    // Loads the weights without a state, which transcribe_with creates for each call. An exception
    // becomes a null result, so the caller handles both kinds of failure alike.
    return whisper_init_from_file_with_params_no_state(path_text.c_str(), params);
  } catch (...) {
    return nullptr;
  }
}

// The reason stays in the log; the caller gets whisper.cpp's own text.
SpeechError refuse(const fs::path& path, const std::optional<ModelFileStamp>& stamp, RefusedModels& refused,
                   std::string_view model_id, std::string_view filename, std::string_view why) {
  // Without a stamp nothing is remembered, and the next attempt checks the file again.
  if (stamp) refused.remember(path, *stamp);
  log_record(LogLevel::Warn, kLogTarget,
             "[speech-native] cannot load " + std::string(model_id) + " (" + std::string(filename) +
                 "): " + std::string(why));
  return SpeechError::whisper(kContextFailed);
}

}  // namespace

SpeechResult<ModelContext> load_model_file(const fs::path& path, std::string_view model_id,
                                           std::string_view filename, RefusedModels& refused) {
  const std::string path_text = lossy_utf8(path.string());
  if (!regular_file_at(path)) return support::Err{SpeechError::model_missing(path_text)};
  // A file that failed before and has not changed gets the same error at once, without being read
  // or logged again.
  if (refused.refuses(path)) return support::Err{SpeechError::whisper(kContextFailed)};

  quiet_native_logs();
  const auto start = std::chrono::steady_clock::now();
  // Taken before anything is read, so a file replaced during the load is
  // never remembered under the new file's stamp.
  const auto stamp = model_file_stamp(path);
  if (auto checked = check_model_file(path); !checked)
    return support::Err{refuse(path, stamp, refused, model_id, filename, checked.error())};
  whisper_context* raw = init_context(path_text);
  if (!raw) return support::Err{refuse(path, stamp, refused, model_id, filename, "whisper.cpp refused the file")};
  // Clears what an earlier file at this path may have left behind.
  refused.forget(path);

  log_record(LogLevel::Info, kLogTarget,
             "[speech-native] loaded " + std::string(model_id) + " (" + std::string(filename) + ") in " +
                 format_elapsed(std::chrono::steady_clock::now() - start) + " — backend=Cpu");
  return ModelContext(raw, whisper_free);
}

SpeechStatus NativeSpeechEngine::ensure_loaded(std::string_view model_id, std::string_view filename) {
  // Only the id decides: a call with the loaded id and another filename keeps the current model.
  if (loaded_ && loaded_->id == model_id) return support::ok_unit;
  // Released before the new file is read, so the engine does not hold two models in memory at
  // once. The price is that a failed load leaves no model loaded.
  loaded_.reset();
  auto context = load_model_file(model_path(filename), model_id, filename, refused_);
  if (!context) return support::Err{std::move(context).error()};
  set_loaded(std::string(model_id), std::move(context).value());
  return support::ok_unit;
}

// Returns a shared hold on the context, or null when no model or a different one is loaded. The
// holder can pass it to transcribe_with even if the engine unloads the model meanwhile.
ModelContext NativeSpeechEngine::loaded_context(std::string_view model_id) const {
  if (loaded_ && loaded_->id == model_id) return loaded_->context;
  return nullptr;
}

void NativeSpeechEngine::set_loaded(std::string model_id, ModelContext context) {
  loaded_ = Loaded{std::move(model_id), std::move(context)};
}

SpeechResult<TranscribeResult> NativeSpeechEngine::transcribe(std::span<const float> samples,
                                                             const TranscribeOptions& options) {
  if (!loaded_) return support::Err{SpeechError::no_model_loaded()};
  return transcribe_with(loaded_->context, samples, options);
}

SpeechResult<TranscribeResult> transcribe_with(const ModelContext& context, std::span<const float> samples,
                                               const TranscribeOptions& options) {
  const auto start = std::chrono::steady_clock::now();
  // whisper.cpp takes the language as a C string, which would end at the first NUL and silently
  // turn the rest of the code away.
  if (options.language && options.language->find('\0') != std::string::npos)
    return support::Err{SpeechError::whisper("language code must not contain a NUL character")};

  whisper_state* state = nullptr;
  try {
    state = whisper_init_state(context.get());
  } catch (...) {
    state = nullptr;
  }
  if (!state) return support::Err{SpeechError::whisper(kContextFailed)};
  // Frees the state on every return below, including those inside the try block.
  std::unique_ptr<whisper_state, void (*)(whisper_state*)> state_guard(state, whisper_free_state);

  whisper_full_params params = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
  params.greedy.best_of = 1;
  // The pointer refers into options, which must stay unchanged until whisper.cpp is done. Null
  // asks for detection and has to be set explicitly, because the default parameters name English.
  params.language = options.language ? options.language->c_str() : nullptr;
  params.translate = options.translate;
  params.n_threads = thread_count();
  params.print_special = false;
  params.print_progress = false;
  params.print_realtime = false;
  params.print_timestamps = false;
  params.suppress_blank = true;

  // Must come before the padding, which would otherwise turn an empty buffer into 201 zeros and
  // have them transcribed.
  if (samples.empty()) return support::Err{SpeechError::whisper("Input sample buffer was empty.")};
  // The count is passed to whisper.cpp as an int, so a larger one could not be represented.
  if (samples.size() > static_cast<size_t>(INT32_MAX))
    return support::Err{SpeechError::whisper(full_error_text(-1))};
  std::vector<float> padded;
  // input is only a view, so padded is declared outside the block that fills it and lives through
  // the call. 100 samples get 101 zeros, while samples keeps its own length for the duration
  // below.
  std::span<const float> input = samples;
  if (samples.size() < kMinSamples) {
    padded.assign(samples.begin(), samples.end());
    padded.resize(kMinSamples, 0.0f);
    input = padded;
  }

  TranscribeResult result;
  try {
    const int rc =
        whisper_full_with_state(context.get(), state, params, input.data(), static_cast<int>(input.size()));
    if (rc != 0) return support::Err{SpeechError::whisper(full_error_text(rc))};

    const int n = whisper_full_n_segments_from_state(state);
    for (int i = 0; i < n; ++i) {
      const char* text = whisper_full_get_segment_text_from_state(state, i);
      if (!text) return support::Err{SpeechError::whisper("Whisper returned a null pointer.")};
      // Invalid bytes are replaced first because the trimming expects valid UTF-8. Segments left
      // empty are dropped, so they add neither an entry nor an extra space to the joined text.
      std::string trimmed = trim_white_space(lossy_utf8(text));
      if (trimmed.empty()) continue;
      // whisper.cpp counts time in steps of 10 ms, so a start of 150 becomes 1500 ms.
      result.segments.push_back(Segment{std::move(trimmed), whisper_full_get_segment_t0_from_state(state, i) * 10,
                                        whisper_full_get_segment_t1_from_state(state, i) * 10});
    }
  } catch (const std::exception& e) {
    return support::Err{SpeechError::whisper(e.what())};
  } catch (...) {
    return support::Err{SpeechError::whisper("whisper.cpp raised an unknown exception")};
  }

  for (size_t i = 0; i < result.segments.size(); ++i) {
    if (i) result.text += ' ';
    result.text += result.segments[i].text;
  }
  // Includes the creation of the state, since the clock started at the top of the function.
  result.processing_ms = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() * 1000.0;
  // One sample at 16 kHz lasts 0.0625 ms, so 16000 samples make 1000 ms. Padding is not counted.
  result.duration_ms = static_cast<double>(samples.size()) * 0.0625;
  return result;
}

}  // namespace ferngrove::speech
