// HTTPS transfers of the updater: every hop of a redirect chain must stay on
// https, bodies are size-capped, and a body shorter than its announced
// length is an error rather than a short file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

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
  explicit Client(SoupSession* session) : session_(session) {}
  SoupSession* session_;
};

}  // namespace ferngrove::shell::updater
