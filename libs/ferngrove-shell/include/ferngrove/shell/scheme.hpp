// Custom URI schemes: the application's own origin, answered from an asset
// resolver, and asynchronous schemes answered later through a responder.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "ferngrove/shell/invoke.hpp"

namespace ferngrove::shell {

// The front end's origin: pages load from "fgapp://localhost/<path>".
inline constexpr std::string_view kAppScheme = "fgapp";
inline constexpr std::string_view kAppOrigin = "fgapp://localhost";

struct ServedAsset {
  uint16_t status = 200;
  std::string mime_type;
  Headers headers;  // e.g. content-security-policy
  std::vector<uint8_t> body;
};
// Given the request path (as in the URI, e.g. "/index.html"), the answer; an
// error text answers 404 with that text.
using AssetResolver = std::function<support::Result<ServedAsset>(std::string_view path)>;

struct SchemeRequest {
  std::string webview_label;
  std::string method;  // as WebKit reports it, e.g. "GET"
  std::string uri;
  std::string path;
  Headers headers;  // names lower-cased; the body is never read
};

// One-shot answer of a scheme request, from any thread. Dropped without an
// answer it answers 500 so that the loader never hangs.
class SchemeResponder {
 public:
  using Sink = std::function<void(ServedAsset)>;
  explicit SchemeResponder(Sink sink) : sink_(std::move(sink)) {}
  ~SchemeResponder();
  SchemeResponder(const SchemeResponder&) = delete;
  SchemeResponder& operator=(const SchemeResponder&) = delete;
  void respond(ServedAsset answer);
  bool responded() const;

 private:
  mutable std::mutex mu_;
  Sink sink_;
};
using ResponderPtr = std::shared_ptr<SchemeResponder>;

class AppHandle;
using AsyncSchemeHandler = std::function<void(AppHandle&, SchemeRequest, ResponderPtr)>;

}  // namespace ferngrove::shell
