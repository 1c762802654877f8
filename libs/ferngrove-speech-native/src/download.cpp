/*
 * Fetches one model file over https into the models folder and gives it its final name once the
 * whole body is on disk. download_model streams the body into a ".partial" file beside the target
 * and hashes the bytes as they arrive. It then hands the digest to verify_and_finalize, which
 * compares it with the pin, if there is one, and renames the file. The CancelFlag's cancellable
 * goes into the request and into the body reads, so raising it from another thread interrupts a
 * blocked call.
 */
#include "ferngrove/speech/download.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "ferngrove/glib/https_get.hpp"
#include "ferngrove/speech/log.hpp"
#include "ferngrove/support/ascii.hpp"
#include "ferngrove/support/fd.hpp"

namespace ferngrove::speech {

namespace fs = std::filesystem;
using support::Err;

namespace {

constexpr size_t kChunk = 256 * 1024;

struct EvpFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

std::string os_error(int err) { return describe_io_error(std::error_code(err, std::generic_category())); }

// write() may take fewer bytes than it is given, so the loop moves on by what was taken: if 100000
// of 262144 bytes go out, the next call offers the remaining 162144. An interrupted call is
// repeated, and a return of 0 is an error because the loop could otherwise spin forever.
SpeechStatus write_all(int fd, const uint8_t* data, size_t len) {
  while (len > 0) {
    const ssize_t n = ::write(fd, data, len);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Err{SpeechError::io(os_error(errno))};
    }
    if (n == 0) return Err{SpeechError::io("failed to write whole buffer")};
    data += n;
    len -= static_cast<size_t>(n);
  }
  return support::ok_unit;
}

// The result is dropped because the callers are already returning another error, which must not be
// replaced by a failed cleanup.
void remove_quietly(const fs::path& p) {
  std::error_code ec;
  fs::remove(p, ec);
}

// A rename changes the folder, not the file, so the folder needs its own fsync for the new name to
// survive a power loss. This is best effort: a failure here does not undo a finished download.
void sync_folder(const fs::path& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
}

// The download's words for what the shared GET refused.
std::string describe(const glib::HttpsError& e) {
  using Kind = glib::HttpsError::Kind;
  switch (e.kind) {
    case Kind::InvalidUrl: return "builder error: " + e.detail;
    case Kind::NotHttps: return "refusing a URL that is not https: " + e.url;
    case Kind::Send: return "error sending request: " + e.detail;
    case Kind::TooManyRedirects: return "error following redirect: too many redirects";
    case Kind::InvalidRedirect: return "error following redirect: " + e.detail;
  }
  return e.detail;
}

// One GET through the shared checked one (every hop https: the URL comes
// from the page, and a redirect must not move the model to a plain-text
// connection); an error status is an error.
SpeechResult<glib::HttpsResponse> send_get(const DownloadClient& client, const std::string& url,
                                           GCancellable* cancellable) {
  auto r = glib::https_get(client.session(), url, cancellable);
  if (!r.ok()) return Err{SpeechError::download(describe(r.error()))};
  const unsigned status = r->status;
  // Any other status passes through to the caller. A 404 becomes "HTTP status client error (404
  // Not Found) for url (...)".
  if (status >= 400 && status <= 599)
    return Err{SpeechError::download("HTTP status " + std::string(status < 500 ? "client" : "server") + " error (" +
                                     std::to_string(status) + " " + soup_status_get_phrase(status) + ") for url (" +
                                     r->url + ")")};
  return std::move(r).value();
}

}  // namespace

DownloadClient::DownloadClient() : session_(soup_session_new()) {}

// Server certificates are verified against the given database instead of the system's.
DownloadClient::DownloadClient(GTlsDatabase* trust) : session_(soup_session_new()) {
  soup_session_set_tls_database(session_.get(), trust);
}

CancelFlag::CancelFlag() : cancellable_(g_cancellable_new()) {}

// The flag goes up before the cancellable fires, so a GLib call that the cancel interrupts returns
// to code that already finds the flag set.
void CancelFlag::raise() {
  set_.store(true);
  g_cancellable_cancel(cancellable_.get());
}

fs::path final_path(const fs::path& models_dir, std::string_view filename) { return models_dir / filename; }

// "a.bin" becomes "a.bin.partial" in the same folder. That keeps the later rename within one file
// system, and the ending keeps it out of list_downloaded, which takes only names ending in ".bin".
fs::path partial_path(const fs::path& models_dir, std::string_view filename) {
  return models_dir / (std::string(filename) + ".partial");
}

SpeechStatus verify_and_finalize(const ModelSpec& spec, const fs::path& partial, const fs::path& final_file,
                                 std::string_view actual) {
  if (spec.sha256) {
    const std::string& pin = *spec.sha256;
    // The pin may be written in either letter case. The sizes are compared first because
    // std::equal reads as many characters from actual as the pin has.
    const bool match = pin.size() == actual.size() &&
                       std::equal(pin.begin(), pin.end(), actual.begin(), [](char a, char b) {
                         return g_ascii_tolower(a) == g_ascii_tolower(b);
                       });
    if (!match) {
      remove_quietly(partial);
      return Err{SpeechError::integrity(spec.id, pin, std::string(actual))};
    }
  } else {
    log_record(LogLevel::Warn, "ferngrove_speech_native::download",
               "[speech-native] No sha256 pinned for model " + spec.id + " — skipping integrity verification");
  }
  std::error_code ec;
  fs::rename(partial, final_file, ec);
  if (ec) return Err{SpeechError::io(describe_io_error(ec))};
  sync_folder(final_file.parent_path());
  return support::ok_unit;
}

SpeechStatus download_model(const DownloadClient& client, const fs::path& models_dir, const ModelSpec& spec,
                            std::shared_ptr<CancelFlag> cancel, const ProgressCallback& progress) {
  const fs::path final_file = final_path(models_dir, spec.filename);
  std::error_code ec;
  // A file already under the final name ends the call without a request or a hash. Its size is
  // reported as both counts, or 0 if it cannot be read.
  if (fs::exists(final_file, ec)) {
    const uintmax_t size = fs::file_size(final_file, ec);
    const uint64_t len = ec ? 0 : static_cast<uint64_t>(size);
    progress(DownloadProgress{spec.id, len, len, 100});
    return support::ok_unit;
  }

  fs::create_directories(models_dir, ec);
  if (ec) return Err{SpeechError::io(describe_io_error(ec))};
  const fs::path partial = partial_path(models_dir, spec.filename);

  auto response = send_get(client, spec.url, cancel->cancellable());
  if (!response) {
    // A cancel that lands while the server has not answered yet.
    if (cancel->is_set()) return Err{SpeechError::cancelled()};
    return Err{std::move(response).error()};
  }
  // 0 stands for an unknown length: the loop then reports no progress and the check for a short
  // body is skipped.
  const uint64_t total = response->length.value_or(0);

  // Nothing is resumed. What an earlier failed attempt left under this name is emptied here.
  support::UniqueFd file(::open(partial.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (file.get() < 0) return Err{SpeechError::io(os_error(errno))};

  std::unique_ptr<EVP_MD_CTX, EvpFree> sha(EVP_MD_CTX_new());
  EVP_DigestInit_ex(sha.get(), EVP_sha256(), nullptr);
  uint64_t downloaded = 0;
  // Starts below 0 so that the first report goes out even at 0 percent.
  int last_percent = -1;
  std::vector<uint8_t> buf(kChunk);

  for (;;) {
    GError* raw = nullptr;
    const gssize n = g_input_stream_read(response->body.get(), buf.data(), buf.size(), cancel->cancellable(), &raw);
    glib::Error error(raw);
    if (n == 0) break;
    // Tested before n < 0, because a cancelled read also returns -1 and would otherwise be shown
    // as a download error. The end of the body is tested earlier still, so a cancel that comes
    // after the last byte no longer stops the download.
    if (cancel->is_set()) {
      file.close();
      remove_quietly(partial);
      return Err{SpeechError::cancelled()};
    }
    if (n < 0) return Err{SpeechError::download("error decoding response body: " + std::string(error->message))};
    EVP_DigestUpdate(sha.get(), buf.data(), static_cast<size_t>(n));
    auto written = write_all(file.get(), buf.data(), static_cast<size_t>(n));
    if (!written) return Err{std::move(written).error()};
    downloaded += static_cast<uint64_t>(n);
    if (total != 0) {
      // With a total of 1000000, the first 262144 bytes give 26. The cap holds the value at 100 if
      // more arrives than was announced.
      const int percent = static_cast<int>(std::min<uint64_t>(downloaded * 100 / total, 100));
      if (percent != last_percent) {
        last_percent = percent;
        progress(DownloadProgress{spec.id, downloaded, total, static_cast<uint8_t>(percent)});
      }
    }
  }
  g_input_stream_close(response->body.get(), nullptr, nullptr);

  // A body that ends before its announced length is a broken transfer, not
  // a finished model.
  if (total != 0 && downloaded < total)
    return Err{SpeechError::download("error decoding response body: the body ended after " +
                                     std::to_string(downloaded) + " of " + std::to_string(total) + " bytes")};

  // The data must reach the disk before the rename; otherwise a crash could leave the final name
  // on a file with missing contents. close() is checked too, since some file systems report a
  // failed write only there.
  if (::fsync(file.get()) != 0) return Err{SpeechError::io(os_error(errno))};
  if (file.close() != 0) return Err{SpeechError::io(os_error(errno))};

  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digest_len = 0;
  EVP_DigestFinal_ex(sha.get(), digest, &digest_len);
  const std::string actual = support::ascii::hex_lower({digest, digest_len});

  auto finalized = verify_and_finalize(spec, partial, final_file, actual);
  if (!finalized) return finalized;
  // The loop may have reported 100 already, but only this report comes after the rename. With an
  // unknown length, the received count serves as the total.
  progress(DownloadProgress{spec.id, downloaded, total != 0 ? total : downloaded, 100});
  return support::ok_unit;
}

}  // namespace ferngrove::speech
