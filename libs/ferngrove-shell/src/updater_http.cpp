#include "updater_http.hpp"

#include <libsoup/soup.h>

namespace ferngrove::shell::updater {
namespace {

using support::err;

constexpr int kMaxRedirects = 5;
constexpr guint kIoTimeoutSeconds = 30;

struct GObjectFree {
  void operator()(gpointer p) const { if (p) g_object_unref(p); }
};
template <class T>
using GPtr = std::unique_ptr<T, GObjectFree>;
struct UriFree {
  void operator()(GUri* u) const { if (u) g_uri_unref(u); }
};
using UriPtr = std::unique_ptr<GUri, UriFree>;

std::string take_error(GError* e) {
  std::string text = e ? e->message : "unknown error";
  if (e) g_error_free(e);
  return text;
}

std::string uri_text(GUri* uri) {
  char* t = g_uri_to_string(uri);
  std::string out = t;
  g_free(t);
  return out;
}

bool is_redirect(guint status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

struct Response {
  GPtr<SoupMessage> message;
  GPtr<GInputStream> body;
  std::string url;
  std::optional<uint64_t> length;
};

// One GET with redirects followed by hand, so that no hop leaves https.
support::Result<Response> send_get(SoupSession* session, const std::string& url) {
  GError* e = nullptr;
  UriPtr uri(g_uri_parse(url.c_str(), G_URI_FLAGS_ENCODED, &e));
  if (!uri) return err("updater: invalid URL " + url + ": " + take_error(e));
  for (int hop = 0;; ++hop) {
    const char* scheme = g_uri_get_scheme(uri.get());
    if (!scheme || g_ascii_strcasecmp(scheme, "https") != 0)
      return err("updater: refusing a URL that is not https: " + uri_text(uri.get()));
    GPtr<SoupMessage> msg(soup_message_new_from_uri("GET", uri.get()));
    soup_message_add_flags(msg.get(), SOUP_MESSAGE_NO_REDIRECT);
    e = nullptr;
    GPtr<GInputStream> body(soup_session_send(session, msg.get(), nullptr, &e));
    if (!body) return err("updater: cannot reach " + uri_text(uri.get()) + ": " + take_error(e));
    const guint status = soup_message_get_status(msg.get());
    SoupMessageHeaders* headers = soup_message_get_response_headers(msg.get());
    const char* location = soup_message_headers_get_one(headers, "Location");
    if (is_redirect(status) && location) {
      g_input_stream_close(body.get(), nullptr, nullptr);
      if (hop >= kMaxRedirects) return err("updater: too many redirects from " + url);
      e = nullptr;
      UriPtr next(g_uri_parse_relative(uri.get(), location, G_URI_FLAGS_ENCODED, &e));
      if (!next) return err("updater: invalid redirect from " + uri_text(uri.get()) + ": " + take_error(e));
      uri = std::move(next);
      continue;
    }
    if (status != 200)
      return err("updater: " + uri_text(uri.get()) + " answered " + std::to_string(status) + " " +
                 soup_status_get_phrase(status));
    Response r{std::move(msg), std::move(body), uri_text(uri.get()), std::nullopt};
    if (soup_message_headers_get_encoding(headers) == SOUP_ENCODING_CONTENT_LENGTH)
      r.length = static_cast<uint64_t>(soup_message_headers_get_content_length(headers));
    return r;
  }
}

}  // namespace

support::Result<std::unique_ptr<Client>> Client::create(const std::optional<std::filesystem::path>& trust_anchors) {
  SoupSession* session = soup_session_new();
  soup_session_set_timeout(session, kIoTimeoutSeconds);
  soup_session_set_idle_timeout(session, kIoTimeoutSeconds);
  if (trust_anchors) {
    GError* e = nullptr;
    GTlsDatabase* db = g_tls_file_database_new(trust_anchors->c_str(), &e);
    if (!db) {
      g_object_unref(session);
      return err("updater: cannot read the trusted certificates " + trust_anchors->string() + ": " + take_error(e));
    }
    soup_session_set_tls_database(session, db);
    g_object_unref(db);
  }
  return std::unique_ptr<Client>(new Client(session));
}

Client::~Client() { g_object_unref(session_); }

support::Result<uint64_t> Client::stream(const std::string& url, uint64_t limit,
                                         const std::function<void(std::optional<uint64_t>)>& started,
                                         const std::function<support::Status<>(std::span<const uint8_t>)>& chunk) {
  FG_TRY(Response r, send_get(session_, url));
  if (r.length && *r.length > limit)
    return err("updater: " + r.url + " is " + std::to_string(*r.length) + " bytes, more than the " +
               std::to_string(limit) + " allowed");
  started(r.length);
  std::vector<uint8_t> buf(64 * 1024);
  uint64_t read = 0;
  for (;;) {
    GError* e = nullptr;
    const gssize n = g_input_stream_read(r.body.get(), buf.data(), buf.size(), nullptr, &e);
    if (n < 0) return err("updater: the transfer of " + r.url + " broke off: " + take_error(e));
    if (n == 0) break;
    read += static_cast<uint64_t>(n);
    if (read > limit)
      return err("updater: " + r.url + " is more than the " + std::to_string(limit) + " bytes allowed");
    FG_CHECK(chunk(std::span<const uint8_t>(buf.data(), static_cast<size_t>(n))));
  }
  if (r.length && read != *r.length)
    return err("updater: the transfer of " + r.url + " ended after " + std::to_string(read) + " of " +
               std::to_string(*r.length) + " bytes");
  return read;
}

support::Result<std::vector<uint8_t>> Client::get(const std::string& url, uint64_t limit) {
  std::vector<uint8_t> out;
  FG_TRY(uint64_t n, stream(url, limit, [](std::optional<uint64_t>) {}, [&out](std::span<const uint8_t> c) {
           out.insert(out.end(), c.begin(), c.end());
           return support::Status<>(support::ok_unit);
         }));
  (void)n;
  return out;
}

}  // namespace ferngrove::shell::updater
