// Downloading one model file over HTTPS into the models folder: streamed
// into "<name>.partial" while hashed, synced, checked against the pinned
// SHA-256 and renamed into place.
#pragma once

#include <gio/gio.h>
#include <libsoup/soup.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "ferngrove/glib/ownership.hpp"
#include "ferngrove/speech/types.hpp"

namespace ferngrove::speech {

// The HTTP client all downloads share. The default one trusts the system's
// TLS roots; a test hands in its own trust database.
class DownloadClient {
 public:
  DownloadClient();
  explicit DownloadClient(GTlsDatabase* trust);

  SoupSession* session() const { return session_.get(); }

 private:
  glib::Ref<SoupSession> session_;
};

// One running download's cancel request. Raising it also aborts a network
// wait in progress, so a server that stalls mid-body cannot hold a cancelled
// download open.
class CancelFlag {
 public:
  CancelFlag();

  void raise();
  bool is_set() const { return set_.load(); }
  GCancellable* cancellable() const { return cancellable_.get(); }

 private:
  std::atomic<bool> set_{false};
  glib::Ref<GCancellable> cancellable_;
};

using ProgressCallback = std::function<void(const DownloadProgress&)>;

// Blocks the calling thread until the download ends.
SpeechStatus download_model(const DownloadClient& client, const std::filesystem::path& models_dir,
                            const ModelSpec& spec, std::shared_ptr<CancelFlag> cancel,
                            const ProgressCallback& progress);

std::filesystem::path final_path(const std::filesystem::path& models_dir, std::string_view filename);
std::filesystem::path partial_path(const std::filesystem::path& models_dir, std::string_view filename);
SpeechStatus verify_and_finalize(const ModelSpec& spec, const std::filesystem::path& partial,
                                 const std::filesystem::path& final_file, std::string_view actual_digest);

}  // namespace ferngrove::speech
