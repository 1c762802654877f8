// HTTPS transfers of the updater, through the shared checked GET (every hop
// https, at most 10 redirects): bodies are size-capped, and a body shorter
// than its announced length is an error rather than a short file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "ferngrove/glib/ownership.hpp"
#include "ferngrove/support/result.hpp"

typedef struct _SoupSession SoupSession;

namespace ferngrove::shell::updater {

class Client {
 public:
  // Trusts only the certificates of `trust_anchors` when given.
  static support::Result<std::unique_ptr<Client>> create(const std::optional<std::filesystem::path>& trust_anchors);
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // The whole body, refused when longer than `limit` bytes.
  support::Result<std::vector<uint8_t>> get(const std::string& url, uint64_t limit);
  // Streams the body: `started` with the announced length (if any), then
  // `chunk` for every piece read; an error of `chunk` stops the transfer.
  // Returns the number of bytes read.
  support::Result<uint64_t> stream(const std::string& url, uint64_t limit,
                                   const std::function<void(std::optional<uint64_t>)>& started,
                                   const std::function<support::Status<>(std::span<const uint8_t>)>& chunk);

 private:
  explicit Client(glib::Ref<SoupSession> session) : session_(std::move(session)) {}
  glib::Ref<SoupSession> session_;
};

}  // namespace ferngrove::shell::updater
