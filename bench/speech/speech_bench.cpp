// speech-bench [transcribe|json|download]...
// speech-bench anchor <dir> [runs]
//
// transcribe: the engine's transcribe against a direct whisper_full_with_state
//   call on the same context, samples and parameters (target <= 1.05x).
// anchor: the engine's transcribe of 30 s of speech in English, for the
//   page's transcription to be measured against: the model and the samples
//   (16 kHz, raw little-endian float32) are left in <dir> as "bench.bin" and
//   "speech-30s.f32", and one JSON line gives the fastest and median of
//   [runs] (3 when not given) after one run to warm up.
// json: reading the JSON audio argument of 60 s of samples (960k numbers)
//   against transcribing those samples.
// download: a 200 MB model over loopback HTTPS through download_model
//   against a bare OpenSSL client reading the same body, with the peak
//   resident memory growth of the download.
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <whisper.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "ferngrove/speech/download.hpp"
#include "ferngrove/speech/engine.hpp"
#include "https_server.hpp"
#include "speech_audio.hpp"
#include "tiny_model.hpp"

namespace fs = std::filesystem;
namespace sp = ferngrove::speech;
using Clock = std::chrono::steady_clock;

namespace {

// Sized like whisper's tiny model (39M parameters), so the encoder does a
// real model's work; the generated decoder still stops after one word.
speech_fixtures::TinyModelShape tiny_sized() {
  // Six heads split a state of 384 into 64 values each, so the state has to stay a multiple of the
  // head count. The 1500 audio positions are whisper's usual 30 s window.
  speech_fixtures::TinyModelShape s;
  s.audio_ctx = 1500;
  s.audio_state = s.text_state = 384;
  s.audio_head = s.text_head = 6;
  s.audio_layer = s.text_layer = 4;
  return s;
}

double seconds(const std::function<void()>& fn) {
  const auto t0 = Clock::now();
  fn();
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

// Works on a copy, so the caller's runs keep their order. Needs at least one value; an odd count
// gives the true middle (index 3 of 7), an even one the upper of the two middle values (index 2 of
// 4).
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Repeats one spoken sentence until there are enough samples, then cuts to the exact count, so the
// last repeat may end mid-word. The sentence must yield at least one sample, or the loop would not
// end.
std::vector<float> speech_of_length(const fs::path& dir, size_t samples) {
  auto one = speech_fixtures::spoken_samples(
      "The ferns on the north shelf need water twice a week, the ones by the window only once.", dir);
  std::vector<float> out;
  while (out.size() < samples) out.insert(out.end(), one.begin(), one.end());
  out.resize(samples);
  return out;
}

// The engine's parameters, written out again for the direct call.
whisper_full_params direct_params() {
  whisper_full_params p = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
  p.greedy.best_of = 1;
  // A null language makes whisper detect it, where its default parameters name English.
  p.language = nullptr;
  p.translate = false;
  p.n_threads = sp::thread_count();
  p.print_special = p.print_progress = p.print_realtime = p.print_timestamps = false;
  p.suppress_blank = true;
  return p;
}

// Creates and frees a whisper_state per call, so its allocation is part of the timed cost, while
// the context with the model is reused. The segments' texts and times are read too, so fetching
// the result is counted as well.
size_t direct_transcribe(whisper_context* ctx, const std::vector<float>& samples) {
  whisper_state* state = whisper_init_state(ctx);
  whisper_full_with_state(ctx, state, direct_params(), samples.data(), static_cast<int>(samples.size()));
  size_t chars = 0;
  const int n = whisper_full_n_segments_from_state(state);
  for (int i = 0; i < n; ++i) {
    chars += std::string(whisper_full_get_segment_text_from_state(state, i)).size();
    (void)whisper_full_get_segment_t0_from_state(state, i);
    (void)whisper_full_get_segment_t1_from_state(state, i);
  }
  whisper_free_state(state);
  return chars;
}

void bench_transcribe(const fs::path& dir) {
  speech_fixtures::write_tiny_model(dir / "bench.bin", tiny_sized());
  const auto samples = speech_of_length(dir, 16000 * 10);
  if (auto st = sp::check_model_file(dir / "bench.bin"); !st) std::printf("transcribe: model check: %s\n", st.error().c_str());
  sp::NativeSpeechEngine engine(dir);
  auto context = sp::load_model_file(dir / "bench.bin", "bench", "bench.bin", engine.refused_models());
  if (!context) {
    std::printf("transcribe: %s\n", context.error().display().c_str());
    return;
  }
  engine.set_loaded("bench", *context);
  // Warm up both paths once, then alternate which goes first so drift hits both alike.
  (void)engine.transcribe(samples, {});
  direct_transcribe(context->get(), samples);
  std::vector<double> ours, direct;
  for (int i = 0; i < 7; ++i) {
    auto run_ours = [&] { ours.push_back(seconds([&] { (void)engine.transcribe(samples, {}); })); };
    auto run_direct = [&] { direct.push_back(seconds([&] { direct_transcribe(context->get(), samples); })); };
    if (i % 2) {
      run_direct();
      run_ours();
    } else {
      run_ours();
      run_direct();
    }
  }
  // The fastest run of each is the least disturbed by other load.
  const double best_ours = *std::min_element(ours.begin(), ours.end());
  const double best_direct = *std::min_element(direct.begin(), direct.end());
  // A ratio of 1.050 means, say, 105 ms for the engine against 100 ms for the direct call. The
  // medians show how far ordinary runs lie from the fastest.
  std::printf("transcribe: library %.1f ms, direct whisper_full %.1f ms (fastest of 7), ratio %.3f "
              "(target <= 1.05); medians %.1f / %.1f ms\n",
              best_ours * 1e3, best_direct * 1e3, best_ours / best_direct, median(ours) * 1e3, median(direct) * 1e3);
}

void bench_json(const fs::path& dir) {
  speech_fixtures::write_tiny_model(dir / "bench.bin", tiny_sized());
  const auto samples = speech_of_length(dir, 16000 * 60);
  std::string text = R"({"modelId":"bench","filename":"bench.bin","audio":[)";
  char buf[32];
  for (size_t i = 0; i < samples.size(); ++i) {
    // Nine significant digits are enough to get the same float back. The longest form, such as
    // ,-1.23456789e-05, takes 16 characters and a final zero, so 32 bytes suffice. Only the first
    // number goes without a comma.
    std::snprintf(buf, sizeof buf, "%s%.9g", i ? "," : "", samples[i]);
    text += buf;
  }
  text += "]}";

  std::vector<double> reads;
  size_t read_samples = 0;
  for (int i = 0; i < 5; ++i) {
    reads.push_back(seconds([&] {
      auto v = sp::json::parse(text);
      auto r = sp::read_transcribe_request(*v);
      read_samples = r->audio.size();
    }));
  }
  sp::NativeSpeechEngine engine(dir);
  if (!engine.ensure_loaded("bench", "bench.bin").ok()) return;
  (void)engine.transcribe(samples, {});
  std::vector<double> runs;
  for (int i = 0; i < 3; ++i) runs.push_back(seconds([&] { (void)engine.transcribe(samples, {}); }));
  std::printf("json: %zu numbers (%.1f MB of text) read in %.1f ms; transcription %.1f ms; read/transcribe %.3f\n",
              read_samples, text.size() / 1e6, median(reads) * 1e3, median(runs) * 1e3,
              median(reads) / median(runs));
}

// The directory is the caller's and stays afterwards, since its two files are part of the result.
// count must be at least 1, as the minimum and the median need a run; main sees to that.
void bench_anchor(const fs::path& dir, int count) {
  fs::create_directories(dir);
  speech_fixtures::write_tiny_model(dir / "bench.bin", tiny_sized());
  const auto samples = speech_of_length(dir, 16000 * 30);
  {
    // The inner scope closes the stream, so all 480,000 samples (1,920,000 bytes) are flushed
    // before the engine is loaded and timed. They are written as they lie in memory, so the
    // little-endian format relies on a little-endian host.
    std::ofstream out(dir / "speech-30s.f32", std::ios::binary);
    out.write(reinterpret_cast<const char*>(samples.data()), static_cast<std::streamsize>(samples.size() * sizeof(float)));
  }
  sp::NativeSpeechEngine engine(dir);
  if (auto st = engine.ensure_loaded("bench", "bench.bin"); !st.ok()) {
    std::printf("{\"error\":\"the model did not load\"}\n");
    return;
  }
  const sp::TranscribeOptions options{std::string("en"), false};
  (void)engine.transcribe(samples, options);
  std::vector<double> runs;
  for (int i = 0; i < count; ++i) runs.push_back(seconds([&] { (void)engine.transcribe(samples, options); }));
  std::printf("{\"fastest_ms\":%.1f,\"median_ms\":%.1f,\"samples\":%zu}\n",
              *std::min_element(runs.begin(), runs.end()) * 1e3, median(runs) * 1e3, samples.size());
}

// Reads the kernel's high-water mark of resident memory. substr(6) drops the label, then stol
// skips the blanks and stops before the unit, so a line with 81234 kB gives 81234. Without such a
// line the result is -1.
long peak_rss_kb() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

long rss_kb() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

// The anchor: TLS, HTTP head skipped, body hashed and dropped.
double bare_client_seconds(uint16_t port, const std::string& path, const fs::path& ca) {
  // The TLS context and its certificate are set up before the clock starts; connecting, the
  // handshake and the transfer are timed.
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  SSL_CTX_load_verify_locations(ctx, ca.c_str(), nullptr);
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  const double took = seconds([&] {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return;
    SSL* ssl = SSL_new(ctx);
    SSL_set_fd(ssl, fd);
    if (SSL_connect(ssl) == 1) {
      // The loop below ends when SSL_read has nothing more to give, so the request asks the server
      // to close the connection after the body; no Content-Length is counted.
      const std::string req = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
      SSL_write(ssl, req.data(), static_cast<int>(req.size()));
      EVP_MD_CTX* sha = EVP_MD_CTX_new();
      EVP_DigestInit_ex(sha, EVP_sha256(), nullptr);
      std::vector<char> buf(256 * 1024);
      for (;;) {
        const int n = SSL_read(ssl, buf.data(), static_cast<int>(buf.size()));
        if (n <= 0) break;
        // The reply isn't parsed, so the HTTP head goes through SHA-256 along with the body. The
        // digest is never finished or compared; only its cost counts.
        EVP_DigestUpdate(sha, buf.data(), static_cast<size_t>(n));
      }
      EVP_MD_CTX_free(sha);
    }
    // SSL_free leaves a descriptor given by SSL_set_fd open, so the socket is closed separately.
    SSL_free(ssl);
    ::close(fd);
  });
  SSL_CTX_free(ctx);
  return took;
}

void bench_download(const fs::path& dir) {
  const uint64_t size = 200ull * 1000 * 1000;
  auto cert = loopback::make_test_certificate(dir);
  loopback::HttpsServer server(cert);
  server.route("/big.bin", loopback::Route{.status = 200, .location = {}, .body = {}, .generated_size = size,
                                                   .send_length = true, .announced_length = -1,
                                                   .stall_after = UINT64_MAX, .chunk = 256 * 1024});
  GError* error = nullptr;
  GTlsDatabase* trust = g_tls_file_database_new(cert.cert.c_str(), &error);
  sp::DownloadClient client(trust);
  const double anchor = bare_client_seconds(server.port(), "/big.bin", cert.cert);

  // Writing 5 there sets VmHWM back to the current resident size. The temporary stream closes at
  // the end of the statement, so the write is flushed before rss_kb takes its starting value.
  std::ofstream("/proc/self/clear_refs") << "5";  // restart the peak from here
  const long rss_before = rss_kb();
  uint64_t events = 0;
  const fs::path models = dir / "models";
  const double ours = seconds([&] {
    auto st = sp::download_model(client, models, sp::ModelSpec{"big", server.url("/big.bin"), std::nullopt, "big.bin"},
                                 std::make_shared<sp::CancelFlag>(), [&](const sp::DownloadProgress&) { ++events; });
    if (!st) std::printf("download: %s\n", st.error().display().c_str());
  });
  const long peak = peak_rss_kb();
  // Growth is the peak less the value before: 60,000 kB before and 68,000 kB at the peak mean
  // 8,000 kB for the download. Speeds are in decimal megabytes, so 200 MB in 0.5 s prints 400
  // MB/s.
  std::printf("download: 200 MB in %.2f s (%.0f MB/s), bare OpenSSL client %.2f s (%.0f MB/s), ratio %.2f; "
              "%llu events; resident before %ld kB, peak %ld kB\n",
              ours, size / 1e6 / ours, anchor, size / 1e6 / anchor, ours / anchor,
              static_cast<unsigned long long>(events), rss_before, peak);
  fs::remove(models / "big.bin");
  g_object_unref(trust);
}

}  // namespace

int main(int argc, char** argv) {
  sp::quiet_native_logs();
  std::vector<std::string> which(argv + 1, argv + argc);
  // Only anchor with a directory, and a run count if wanted, takes this path. atoi gives 0 for
  // text that is no number, and max turns that into one run.
  if ((which.size() == 2 || which.size() == 3) && which[0] == "anchor") {
    bench_anchor(which[1], which.size() == 3 ? std::max(1, std::atoi(which[2].c_str())) : 3);
    return 0;
  }
  if (which.empty()) which = {"transcribe", "json", "download"};
  for (const auto& w : which) {
    // Each name gets its own directory, removed afterwards, so no bench works on another's
    // bench.bin. A word matching none of the three names runs nothing.
    const fs::path dir = speech_fixtures::make_temp_dir("bench-" + w);
    if (w == "transcribe") bench_transcribe(dir);
    if (w == "json") bench_json(dir);
    if (w == "download") bench_download(dir);
    fs::remove_all(dir);
  }
  return 0;
}
