// One HTTPS GET over libsoup with redirects followed here, not by libsoup,
// so that every hop is checked: each must be https, and at most
// kMaxRedirects are followed. What counts as a good status, how much of
// the body to read and how errors read are the caller's.
#pragma once

#include <libsoup/soup.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "ferngrove/glib/ownership.hpp"
#include "ferngrove/support/result.hpp"

namespace ferngrove::glib {

inline constexpr int kMaxRedirects = 10;

struct HttpsResponse {
  Ref<SoupMessage> message;
  Ref<GInputStream> body;  // the caller reads and closes it
  std::string url;         // of the last hop
  unsigned status = 0;
  std::optional<uint64_t> length;  // from Content-Length
};

struct HttpsError {
  enum class Kind {
    InvalidUrl,        // the URL given cannot be parsed
    NotHttps,          // it, or a hop, is not https
    Send,              // the request failed (or was cancelled)
    TooManyRedirects,  // more than kMaxRedirects
    InvalidRedirect,   // a Location that cannot be parsed
  } kind;
  std::string url;     // the hop it concerns
  std::string detail;  // GLib's or libsoup's message, when there is one
  bool cancelled = false;
};

// Sends on `session` from the calling thread, blocking until the head of
// the final answer has arrived.
support::Result<HttpsResponse, HttpsError> https_get(SoupSession* session, std::string_view url,
                                                     GCancellable* cancellable = nullptr);

}  // namespace ferngrove::glib
