/*
 * Reads the speech request records from JSON, writes the answers back as JSON and words the errors
 * in between. Both readers give json::read_record a static shape and a callback that switches on
 * the field index; the into overloads store the string fields, and the first error ends the read,
 * so a half-filled record is never returned. The to_json writers add members in output order. The
 * only shared state is the constant shapes.
 */
#include "ferngrove/speech/types.hpp"

#include <unicode/utf8.h>


namespace ferngrove::speech {

using support::Err;
using support::Unit;

std::string SpeechError::display() const {
  switch (kind) {
    case Kind::Download: return "model download failed: " + text;
    case Kind::Cancelled: return "download cancelled";
    case Kind::IntegrityMismatch:
      return "integrity check failed for model " + model + ": expected sha256=" + expected + ", got " + actual;
    case Kind::NoModelLoaded: return "no model loaded — call ensure_loaded first";
    case Kind::ModelMissing: return "model file missing: " + text;
    case Kind::Whisper: return "whisper error: " + text;
    case Kind::Io: return "io error: " + text;
  }
  // Reached only by a kind the switch doesn't list; leaving out a default lets the compiler warn
  // about one.
  return {};
}

// Compares whole names for the dots, so "..a" and ".bin" pass, while a slash of either sort
// anywhere refuses the name on every platform.
Status<> check_file_name(std::string_view name) {
  const bool plain = !name.empty() && name != "." && name != ".." &&
                     name.find('/') == std::string_view::npos && name.find('\\') == std::string_view::npos;
  if (plain) return support::ok_unit;
  std::string shown;
  // write_string copies non-ASCII bytes as they are, so broken UTF-8 must be replaced first or it
  // would end up in the message.
  json::write_string(shown, lossy_utf8(name));
  return support::err("invalid model file name " + shown + ": expected a plain file name");
}

namespace {

Result<std::optional<std::string>> read_optional_string(const json::Value& v) {
  if (v.is_null()) return std::optional<std::string>{};
  auto s = json::read_string(v);
  if (!s) return Err{std::move(s).error()};
  return std::optional<std::string>{std::move(s).value()};
}

Result<Unit> into(std::string& out, const json::Value& v) {
  auto s = json::read_string(v);
  if (!s) return Err{std::move(s).error()};
  out = std::move(s).value();
  return support::ok_unit;
}

// Overload resolution picks this one for optional members, which is what lets a null through; the
// plain string overload refuses null. Either leaves out untouched on failure.
Result<Unit> into(std::optional<std::string>& out, const json::Value& v) {
  auto s = read_optional_string(v);
  if (!s) return Err{std::move(s).error()};
  out = std::move(s).value();
  return support::ok_unit;
}

}  // namespace

Result<ModelSpec> read_model_spec(const json::Value& v) {
  static const json::RecordShape shape{
      "struct ModelSpec",
      {{"id", true}, {"url", true}, {"sha256", false}, {"filename", true}},
      /*array_form=*/true};
  ModelSpec spec;
  // Object members arrive in sorted key order, not in this order, so no case may rely on another
  // having run.
  auto st = json::read_record(v, shape, [&](size_t i, const json::Value& fv) -> Result<Unit> {
    switch (i) {
      case 0: return into(spec.id, fv);
      case 1: return into(spec.url, fv);
      case 2: return into(spec.sha256, fv);
      default: return into(spec.filename, fv);
    }
  });
  if (!st) return Err{std::move(st).error()};
  return spec;
}

Result<TranscribeRequest> read_transcribe_request(const json::Value& v) {
  static const json::RecordShape shape{
      "struct TranscribeRequest",
      {{"modelId", true}, {"filename", true}, {"audio", true}, {"language", false}, {"translate", false}},
      /*array_form=*/true};
  TranscribeRequest req;
  auto st = json::read_record(v, shape, [&](size_t i, const json::Value& fv) -> Result<Unit> {
    switch (i) {
      case 0: return into(req.model_id, fv);
      case 1: return into(req.filename, fv);
      // One element that is not a number fails the whole request; an empty array is accepted here.
      case 2: {
        auto a = json::read_array<float>(fv, json::read_f32);
        if (!a) return Err{std::move(a).error()};
        req.audio = std::move(a).value();
        return support::ok_unit;
      }
      case 3: return into(req.language, fv);
      // Takes index 4, translate. Unlike language, a null is refused; when the key is absent this
      // never runs and the member keeps its initial value.
      default: {
        auto b = json::read_bool(fv);
        if (!b) return Err{std::move(b).error()};
        req.translate = *b;
        return support::ok_unit;
      }
    }
  });
  if (!st) return Err{std::move(st).error()};
  return req;
}

json::Value to_json(const DownloadProgress& p) {
  json::Value o = json::Value::object();
  o.set("id", p.id);
  o.set("downloadedBytes", p.downloaded_bytes);
  o.set("totalBytes", p.total_bytes);
  o.set("percent", static_cast<uint64_t>(p.percent));
  return o;
}

json::Value to_json(const TranscribeResult& r) {
  json::Value segments = json::Value::array();
  for (const Segment& s : r.segments) {
    json::Value o = json::Value::object();
    o.set("text", s.text);
    o.set("startMs", s.start_ms);
    o.set("endMs", s.end_ms);
    segments.push(std::move(o));
  }
  json::Value o = json::Value::object();
  o.set("text", r.text);
  o.set("segments", std::move(segments));
  o.set("durationMs", r.duration_ms);
  o.set("processingMs", r.processing_ms);
  return o;
}

json::Value to_json(const EngineInfo& i) {
  json::Value o = json::Value::object();
  o.set("backend", i.backend);
  o.set("threads", static_cast<int64_t>(i.threads));
  // The key is written even with no model loaded, as null, so the object has the same members in
  // both cases.
  o.set("loadedModel", i.loaded_model ? json::Value(*i.loaded_model) : json::Value());
  o.set("modelsDir", i.models_dir);
  return o;
}

// The number is added only for the two categories whose values are operating system error codes;
// for others it would mislead.
std::string describe_io_error(const std::error_code& ec) {
  if (ec.category() == std::system_category() || ec.category() == std::generic_category())
    return ec.message() + " (os error " + std::to_string(ec.value()) + ")";
  return ec.message();
}

std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  const auto* s = reinterpret_cast<const uint8_t*>(bytes.data());
  const int32_t n = static_cast<int32_t>(bytes.size());
  int32_t i = 0;
  while (i < n) {
    const int32_t start = i;
    UChar32 c;
    // Moves i past one character or one malformed sequence, at least a byte either way, so the
    // loop ends. c is negative for a malformed one: "a\xff" gives 'a', then one replacement.
    U8_NEXT(s, i, n, c);
    if (c < 0) {
      // U+FFFD in UTF-8. It can be longer than what it replaces, so out may outgrow the reserved
      // size.
      out += "\xEF\xBF\xBD";
    } else {
      out.append(bytes.data() + start, static_cast<size_t>(i - start));
    }
  }
  return out;
}

}  // namespace ferngrove::speech
