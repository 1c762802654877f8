// Records the speech commands exchange with the front end, their JSON
// readers and writers, and the one error type of the speech library.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "ferngrove/support/json.hpp"
#include "ferngrove/support/result.hpp"

namespace ferngrove::speech {

namespace json = ferngrove::support::json;
using support::Result;
using support::Status;

struct SpeechError {
  enum class Kind { Download, Cancelled, IntegrityMismatch, NoModelLoaded, ModelMissing, Whisper, Io };
  Kind kind;
  std::string text;  // Download, ModelMissing, Whisper, Io
  std::string model, expected, actual;  // IntegrityMismatch

  static SpeechError download(std::string d) { return {Kind::Download, std::move(d), {}, {}, {}}; }
  static SpeechError cancelled() { return {Kind::Cancelled, {}, {}, {}, {}}; }
  static SpeechError integrity(std::string model, std::string expected, std::string actual) {
    return {Kind::IntegrityMismatch, {}, std::move(model), std::move(expected), std::move(actual)};
  }
  static SpeechError no_model_loaded() { return {Kind::NoModelLoaded, {}, {}, {}, {}}; }
  static SpeechError model_missing(std::string path) { return {Kind::ModelMissing, std::move(path), {}, {}, {}}; }
  static SpeechError whisper(std::string d) { return {Kind::Whisper, std::move(d), {}, {}, {}}; }
  static SpeechError io(std::string d) { return {Kind::Io, std::move(d), {}, {}, {}}; }

  // The text the front end receives, e.g. "model file missing: {}".
  std::string display() const;
};

template <class T>
using SpeechResult = Result<T, SpeechError>;
using SpeechStatus = Status<SpeechError>;

// A model file name must name a file directly inside the models folder: one
// non-empty component, no '/' or '\\', neither "." nor "..". The error is the
// refusal text the commands answer with.
Status<> check_file_name(std::string_view name);

// The description of one model file. Also read from [id, url, sha256, filename].
struct ModelSpec {
  std::string id;
  std::string url;
  std::optional<std::string> sha256;
  std::string filename;
};
Result<ModelSpec> read_model_spec(const json::Value& v);

// Payload of "speech:download-progress".
struct DownloadProgress {
  std::string id;
  uint64_t downloaded_bytes = 0;
  uint64_t total_bytes = 0;
  uint8_t percent = 0;
  bool operator==(const DownloadProgress&) const = default;
};
json::Value to_json(const DownloadProgress& p);

struct TranscribeOptions {
  std::optional<std::string> language;  // absent: detect
  bool translate = false;
};

// The argument `request` of speech_transcribe. Also read from an array of
// three to five values in declaration order.
struct TranscribeRequest {
  std::string model_id;
  std::string filename;
  std::vector<float> audio;
  std::optional<std::string> language;
  bool translate = false;
};
Result<TranscribeRequest> read_transcribe_request(const json::Value& v);

struct Segment {
  std::string text;
  int64_t start_ms = 0;
  int64_t end_ms = 0;
};

struct TranscribeResult {
  std::string text;
  std::vector<Segment> segments;
  double duration_ms = 0;
  double processing_ms = 0;
};
json::Value to_json(const TranscribeResult& r);

struct EngineInfo {
  std::string backend;
  int32_t threads = 0;
  std::optional<std::string> loaded_model;
  std::string models_dir;
};
json::Value to_json(const EngineInfo& i);

// An I/O error as the commands show it: "Permission denied (os error 13)".
std::string describe_io_error(const std::error_code& ec);

// Bytes as text, invalid UTF-8 sequences replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);

}  // namespace ferngrove::speech
