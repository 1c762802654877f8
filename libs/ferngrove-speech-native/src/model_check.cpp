// Structural check of a whisper.cpp ggml model file before whisper.cpp reads
// it. The loader takes every count from the file as is: a zero head count
// divides by zero, a negative size throws out of the library, an unknown
// weight type aborts, a tensor record with more than four dimensions writes
// past a stack array, and sizes the file cannot back make it allocate
// without bound. Everything it will read is walked here first.
#include <ggml.h>
#include <whisper.h>

#include <cmath>
#include <cstdint>
#include <optional>
#include <cstring>
#include <fstream>
#include <string>

#include "ferngrove/speech/engine.hpp"

namespace ferngrove::speech {

namespace {

constexpr uint32_t kMagic = 0x67676d6c;  // "ggml"
constexpr int32_t kFftBins = 201;        // 1 + 400-point FFT / 2
constexpr int32_t kAudioCtx = 1500;      // 30 s window after the 2x conv stride
constexpr int32_t kTextCtx = 448;
constexpr int32_t kEnglishVocab = 51864;  // smallest vocabulary with all special tokens
constexpr int32_t kMaxMels = 512;
// Every released model splits its state into heads of 64 values: 6 heads
// (tiny) to 20 (large). The decoding state's attention buffers grow with
// the head count times the square of the context, not with the weights, so
// a small file with one head per state value would ask for gigabytes at the
// first transcription.
constexpr int32_t kHeadWidth = 64;
constexpr int32_t kMaxHeads = 20;

// The weight type of a file type, without ggml's abort on unknown values.
std::optional<ggml_type> weight_type(int32_t ftype) {
  switch (ftype) {
    case GGML_FTYPE_ALL_F32: return GGML_TYPE_F32;
    case GGML_FTYPE_MOSTLY_F16: return GGML_TYPE_F16;
    case GGML_FTYPE_MOSTLY_BF16: return GGML_TYPE_BF16;
    case GGML_FTYPE_MOSTLY_Q4_0: return GGML_TYPE_Q4_0;
    case GGML_FTYPE_MOSTLY_Q4_1: return GGML_TYPE_Q4_1;
    case GGML_FTYPE_MOSTLY_Q5_0: return GGML_TYPE_Q5_0;
    case GGML_FTYPE_MOSTLY_Q5_1: return GGML_TYPE_Q5_1;
    case GGML_FTYPE_MOSTLY_Q8_0: return GGML_TYPE_Q8_0;
    case GGML_FTYPE_MOSTLY_Q2_K: return GGML_TYPE_Q2_K;
    case GGML_FTYPE_MOSTLY_Q3_K: return GGML_TYPE_Q3_K;
    case GGML_FTYPE_MOSTLY_Q4_K: return GGML_TYPE_Q4_K;
    case GGML_FTYPE_MOSTLY_Q5_K: return GGML_TYPE_Q5_K;
    case GGML_FTYPE_MOSTLY_Q6_K: return GGML_TYPE_Q6_K;
    default: return std::nullopt;
  }
}

class FileWalk {
 public:
  explicit FileWalk(const std::filesystem::path& p) : in_(p, std::ios::binary) {
    std::error_code ec;
    size_ = std::filesystem::file_size(p, ec);
    if (ec) in_.setstate(std::ios::failbit);
  }
  bool open() const { return static_cast<bool>(in_); }
  uint64_t remaining() const { return size_ - pos_; }
  bool read(void* out, uint64_t n) {
    if (n > remaining()) return false;
    in_.read(static_cast<char*>(out), static_cast<std::streamsize>(n));
    pos_ += n;
    return static_cast<bool>(in_);
  }
  bool i32(int32_t& v) { return read(&v, sizeof v); }
  bool skip(uint64_t n) {
    if (n > remaining()) return false;
    in_.seekg(static_cast<std::streamoff>(n), std::ios::cur);
    pos_ += n;
    return static_cast<bool>(in_);
  }

 private:
  std::ifstream in_;
  uint64_t size_ = 0;
  uint64_t pos_ = 0;
};

Status<> fail(std::string why) { return support::err(std::move(why)); }

// Bytes of n elements of a type; blocks round up.
double bytes_of(ggml_type t, double n) {
  return std::ceil(n / static_cast<double>(ggml_blck_size(t))) * static_cast<double>(ggml_type_size(t));
}

// The counts of the header that the rest of the file is checked against.
struct Header {
  int32_t n_vocab, audio_ctx, audio_state, audio_layer, text_ctx, text_layer, n_mels;
  ggml_type wtype, vtype;
};

// The magic and the eleven counts after it, each in the range the loader
// can take.
Result<Header> read_header(FileWalk& f) {
  if (!f.open()) return support::err("cannot open the file");

  uint32_t magic = 0;
  if (!f.read(&magic, sizeof magic) || magic != kMagic) return support::err("bad magic");

  int32_t h[11];
  for (int32_t& v : h)
    if (!f.i32(v)) return support::err("truncated header");
  const auto [n_vocab, audio_ctx, audio_state, audio_head, audio_layer, text_ctx, text_state, text_head,
              text_layer, n_mels, ftype_raw] = h;

  const int32_t max_vocab = 51766 + whisper_lang_max_id() + 1;
  if (n_vocab < kEnglishVocab || n_vocab > max_vocab) return support::err("vocabulary size out of range");
  if (audio_ctx < 1 || audio_ctx > kAudioCtx) return support::err("audio context out of range");
  if (text_ctx < 1 || text_ctx > kTextCtx) return support::err("text context out of range");
  if (n_mels < 1 || n_mels > kMaxMels) return support::err("mel count out of range");
  if (audio_state < 1 || text_state != audio_state) return support::err("state sizes differ or are not positive");
  if (audio_head < 1 || audio_head > kMaxHeads || text_head < 1 || text_head > kMaxHeads)
    return support::err("head count out of range");
  if (audio_state != audio_head * kHeadWidth || text_state != text_head * kHeadWidth)
    return support::err("heads are not 64 values wide");
  if (audio_layer < 1 || text_layer < 1) return support::err("layer count not positive");
  if (ftype_raw < 0) return support::err("negative file type");
  const auto wtype = weight_type(ftype_raw % GGML_QNT_VERSION_FACTOR);
  if (!wtype) return support::err("unknown weight type");
  if (audio_state % ggml_blck_size(*wtype) != 0) return support::err("state does not fit the weight blocks");
  const ggml_type vtype = *wtype == GGML_TYPE_F32 ? GGML_TYPE_F32 : GGML_TYPE_F16;
  return Header{n_vocab, audio_ctx, audio_state, audio_layer, text_ctx, text_layer, n_mels, *wtype, vtype};
}

}  // namespace

Status<> check_model_header(const std::filesystem::path& path) {
  FileWalk f(path);
  auto header = read_header(f);
  if (!header.ok()) return support::Err{std::move(header).error()};
  return support::ok_unit;
}

Status<> check_model_file(const std::filesystem::path& path) {
  FileWalk f(path);
  FG_TRY(const Header h, read_header(f));
  const auto [n_vocab, audio_ctx, audio_state, audio_layer, text_ctx, text_layer, n_mels, wtype, vtype] = h;

  int32_t filter_mels = 0, filter_fft = 0;
  if (!f.i32(filter_mels) || !f.i32(filter_fft)) return fail("truncated mel filters");
  if (filter_mels != n_mels || filter_fft != kFftBins) return fail("mel filter shape does not match");
  if (!f.skip(uint64_t(filter_mels) * uint64_t(filter_fft) * sizeof(float))) return fail("truncated mel filters");

  int32_t tokens = 0;
  if (!f.i32(tokens) || tokens < 0 || tokens > n_vocab) return fail("bad vocabulary count");
  for (int32_t i = 0; i < tokens; ++i) {
    uint32_t len = 0;
    if (!f.read(&len, sizeof len) || !f.skip(len)) return fail("truncated vocabulary");
  }

  // The weights the header implies must be in the file: this bounds every
  // buffer the loader and the decoding state allocate from these sizes.
  const double s = audio_state, v = n_vocab;
  const double f32 = 4;
  const double enc_layer = bytes_of(wtype, 8 * s * s + 4 * s * s) + f32 * 12 * s;
  const double dec_layer = bytes_of(wtype, 8 * s * s + 8 * s * s) + f32 * 17 * s;
  const double need = f32 * s * audio_ctx + bytes_of(vtype, 3.0 * n_mels * s + 3.0 * s * s) +
                      f32 * s * text_ctx + bytes_of(wtype, s * v) + audio_layer * enc_layer +
                      text_layer * dec_layer;
  if (need > static_cast<double>(f.remaining())) return fail("file too short for the sizes in its header");

  // Tensor records, as the loader reads them until the end of the file.
  while (f.remaining() > 0) {
    int32_t dims = 0, name_len = 0, ttype = 0;
    if (!f.i32(dims) || !f.i32(name_len) || !f.i32(ttype)) return fail("truncated tensor record");
    if (dims < 1 || dims > 4) return fail("tensor dimension count out of range");
    if (name_len < 1 || name_len > 256) return fail("tensor name length out of range");
    if (ttype < 0 || ttype >= GGML_TYPE_COUNT || ggml_blck_size(ggml_type(ttype)) == 0 ||
        ggml_type_size(ggml_type(ttype)) == 0)
      return fail("unknown tensor type");
    double elements = 1;
    for (int32_t d = 0; d < dims; ++d) {
      int32_t ne = 0;
      if (!f.i32(ne)) return fail("truncated tensor record");
      if (ne < 1) return fail("tensor dimension not positive");
      elements *= ne;
    }
    if (elements > static_cast<double>(INT32_MAX)) return fail("tensor too large");
    if (!f.skip(uint64_t(name_len))) return fail("truncated tensor record");
    const double data = bytes_of(ggml_type(ttype), elements);
    if (data > static_cast<double>(f.remaining()) || !f.skip(static_cast<uint64_t>(data)))
      return fail("truncated tensor data");
  }
  return support::ok_unit;
}

}  // namespace ferngrove::speech
