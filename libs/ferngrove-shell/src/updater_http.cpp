/*
 * Fetches data for the updater over HTTPS with a libsoup session that Client owns. A request goes
 * through the shared GET, whose refusals become updater messages and whose answer must have status
 * 200. stream then reads the body in pieces and holds it to the caller's limit and the announced
 * length. get is stream with a callback that gathers the pieces in memory.
 */
#include "updater_http.hpp"

#include <libsoup/soup.h>

#include "ferngrove/glib/https_get.hpp"

namespace ferngrove::shell::updater {
namespace {

using support::err;

constexpr guint kIoTimeoutSeconds = 30;

// The updater's words for what the shared GET refused.
std::string describe(const glib::HttpsError& e, const std::string& url) {
  using Kind = glib::HttpsError::Kind;
  switch (e.kind) {
    case Kind::InvalidUrl: return "updater: invalid URL " + url + ": " + e.detail;
    case Kind::NotHttps: return "updater: refusing a URL that is not https: " + e.url;
    case Kind::Send: return "updater: cannot reach " + e.url + ": " + e.detail;
    case Kind::TooManyRedirects: return "updater: too many redirects from " + url;
    case Kind::InvalidRedirect: return "updater: invalid redirect from " + e.url + ": " + e.detail;
  }
  return "updater: " + e.detail;
}

// The final answer of a GET; anything but 200 is an error.
support::Result<glib::HttpsResponse> send_get(SoupSession* session, const std::string& url) {
  auto r = glib::https_get(session, url);
  if (!r.ok()) return err(describe(r.error(), url));
  if (r->status != 200)
    return err("updater: " + r->url + " answered " + std::to_string(r->status) + " " +
               soup_status_get_phrase(r->status));
  return std::move(r).value();
}

}  // namespace

support::Result<std::unique_ptr<Client>> Client::create(const std::optional<std::filesystem::path>& trust_anchors) {
  glib::Ref<SoupSession> session(soup_session_new());
  // This limits how long a socket operation may stall, not the whole transfer, so a long download
  // goes on as long as data keeps arriving.
  soup_session_set_timeout(session.get(), kIoTimeoutSeconds);
  soup_session_set_idle_timeout(session.get(), kIoTimeoutSeconds);
  if (trust_anchors) {
    GError* e = nullptr;
    glib::Ref<GTlsDatabase> db(g_tls_file_database_new(trust_anchors->c_str(), &e));
    if (!db)
      return err("updater: cannot read the trusted certificates " + trust_anchors->string() + ": " +
                 glib::take_message(e));
    // The session keeps its own reference, so db may be released at the end of this block.
    soup_session_set_tls_database(session.get(), db.get());
  }
  return std::unique_ptr<Client>(new Client(std::move(session)));
}

Client::~Client() = default;

support::Result<uint64_t> Client::stream(const std::string& url, uint64_t limit,
                                         const std::function<void(std::optional<uint64_t>)>& started,
                                         const std::function<support::Status<>(std::span<const uint8_t>)>& chunk) {
  FG_TRY(glib::HttpsResponse r, send_get(session_.get(), url));
  // An announced length over the limit fails here, before started is called.
  if (r.length && *r.length > limit)
    return err("updater: " + r.url + " is " + std::to_string(*r.length) + " bytes, more than the " +
               std::to_string(limit) + " allowed");
  started(r.length);
  // The buffer is reused for each read, so chunk must copy whatever it wants to keep.
  std::vector<uint8_t> buf(64 * 1024);
  uint64_t read = 0;
  for (;;) {
    GError* e = nullptr;
    const gssize n = g_input_stream_read(r.body.get(), buf.data(), buf.size(), nullptr, &e);
    if (n < 0) return err("updater: the transfer of " + r.url + " broke off: " + glib::take_message(e));
    if (n == 0) break;
    // Needed for bodies without an announced length. With a limit of 100 and reads of 64 and 50
    // bytes, the first piece goes to chunk, then read becomes 114 and the call fails before the
    // second does. Pieces already passed on are not taken back, so the caller must discard them on
    // an error.
    read += static_cast<uint64_t>(n);
    if (read > limit)
      return err("updater: " + r.url + " is more than the " + std::to_string(limit) + " bytes allowed");
    FG_CHECK(chunk(std::span<const uint8_t>(buf.data(), static_cast<size_t>(n))));
  }
  // Tests for inequality, so a body longer than announced fails too, even within the limit.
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
