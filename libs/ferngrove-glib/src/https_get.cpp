/*
 * Follows a redirect chain by hand, one request per turn of the loop. Each turn checks the current
 * URI, sends, and then either resolves Location into the next URI or hands the open body to the
 * caller.
 */
#include "ferngrove/glib/https_get.hpp"

namespace ferngrove::glib {

namespace {

using Failure = support::Err<HttpsError>;

bool is_redirect(unsigned status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

bool is_https(GUri* uri) {
  const char* scheme = g_uri_get_scheme(uri);
  return scheme && g_ascii_strcasecmp(scheme, "https") == 0;
}

}  // namespace

support::Result<HttpsResponse, HttpsError> https_get(SoupSession* session, std::string_view url,
                                                     GCancellable* cancellable) {
  const std::string given(url);
  GError* e = nullptr;
  Uri uri(g_uri_parse(given.c_str(), G_URI_FLAGS_ENCODED, &e));
  if (!uri) return Failure{{HttpsError::Kind::InvalidUrl, given, take_message(e)}};
  for (int hop = 0;; ++hop) {
    // At the top of the loop, this covers the first URL and every redirect target before anything
    // is sent to it.
    if (!is_https(uri.get())) return Failure{{HttpsError::Kind::NotHttps, uri_text(uri.get()), {}}};
    Ref<SoupMessage> msg(soup_message_new_from_uri("GET", uri.get()));
    soup_message_add_flags(msg.get(), SOUP_MESSAGE_NO_REDIRECT);
    e = nullptr;
    Ref<GInputStream> body(soup_session_send(session, msg.get(), cancellable, &e));
    if (!body) {
      // `e` has to be examined before take_message frees it.
      const bool cancelled = g_error_matches(e, G_IO_ERROR, G_IO_ERROR_CANCELLED);
      return Failure{{HttpsError::Kind::Send, uri_text(uri.get()), take_message(e), cancelled}};
    }
    const unsigned status = soup_message_get_status(msg.get());
    SoupMessageHeaders* headers = soup_message_get_response_headers(msg.get());
    const char* location = soup_message_headers_get_one(headers, "Location");
    // A redirect status without a Location is returned as the final answer.
    if (is_redirect(status) && location) {
      g_input_stream_close(body.get(), nullptr, nullptr);
      // hop counts from 0, so ten redirects are followed and the eleventh fails.
      if (hop >= kMaxRedirects) return Failure{{HttpsError::Kind::TooManyRedirects, uri_text(uri.get()), {}}};
      e = nullptr;
      Uri next(g_uri_parse_relative(uri.get(), location, G_URI_FLAGS_ENCODED, &e));
      if (!next) return Failure{{HttpsError::Kind::InvalidRedirect, uri_text(uri.get()), take_message(e)}};
      uri = std::move(next);
      continue;
    }
    // `headers` is borrowed from the message; it stays valid because the move hands over ownership
    // without releasing it.
    HttpsResponse r{std::move(msg), std::move(body), uri_text(uri.get()), status, std::nullopt};
    if (soup_message_headers_get_encoding(headers) == SOUP_ENCODING_CONTENT_LENGTH)
      r.length = static_cast<uint64_t>(soup_message_headers_get_content_length(headers));
    return r;
  }
}

}  // namespace ferngrove::glib
