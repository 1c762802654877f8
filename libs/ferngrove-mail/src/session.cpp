/*
 * Opens signed-in IMAP sessions and keeps at most one idle session for reuse. A request calls
 * take_session, falls back to open_session when that yields none, and hands the session back
 * through return_session with the generation it was given. The cache's mutex guards the slot and
 * the generation; mail_disconnect raises the generation, so a session still out on loan is closed
 * on return instead of cached. Sessions are closed outside the lock, so that network work does not
 * hold up other requests.
 */
#include "ferngrove/mail/session.hpp"

#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <array>
#include <cstring>
#include <random>
#include <system_error>
#include <unistd.h>
#include <thread>

#include "ferngrove/support/ascii.hpp"
#include "net.hpp"
#include "unicode.hpp"

namespace ferngrove::mail {

using support::Err;
using support::Result;

// " IMAP.Example.org " and "imap.example.org" give the same key. The user name is trimmed but
// keeps its case, so names that differ in case do not share a session.
SessionKey SessionKey::of(const MailAccountRequest& account) {
  SessionKey k;
  k.host = support::ascii::lower(detail::trim(account.host));
  k.port = account.port;
  k.username = std::string(detail::trim(account.username));
  return k;
}

uint64_t secret_fingerprint(std::string_view password) {
  // HMAC-SHA-256 cut to 64 bits under a per-process random key: equal within
  // the process, meaningless outside it, and not reversible to the password.
  static const std::array<unsigned char, 32> key = [] {
    // Runs once, on the first call, even with several threads. The key must then stay the same, or
    // equal passwords would no longer give equal fingerprints.
    std::array<unsigned char, 32> k{};
    if (RAND_bytes(k.data(), static_cast<int>(k.size())) != 1) {
      // No randomness means no safe key; fall back to the OS directly.
      std::random_device rd;
      for (auto& b : k) b = static_cast<unsigned char>(rd());
    }
    return k;
  }();
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
       reinterpret_cast<const unsigned char*>(password.data()), password.size(), mac, &len);
  uint64_t out = 0;
  // Takes the first 8 of the MAC's 32 bytes.
  std::memcpy(&out, mac, sizeof out);
  return out;
}

namespace {
class SteadyClock final : public Clock {
 public:
  std::chrono::steady_clock::time_point now() const override { return std::chrono::steady_clock::now(); }
};
}  // namespace

std::shared_ptr<const Clock> steady_clock() {
  static const std::shared_ptr<const Clock> c = std::make_shared<SteadyClock>();
  return c;
}

MailState::MailState(TrustRoots roots, std::shared_ptr<const Clock> clock, MailTimeouts timeouts,
                     ImapLimits limits)
    : cache_(std::make_shared<detail::SessionCache>(std::move(roots))) {
  // A null clock means the real one; a caller can pass its own to control how idle time is
  // measured.
  cache_->clock = clock ? std::move(clock) : steady_clock();
  cache_->timeouts = timeouts;
  cache_->limits = limits;
}

bool MailState::has_cached_session() const {
  std::lock_guard lock(cache_->mutex);
  return cache_->slot.has_value();
}

uint64_t MailState::generation() const {
  std::lock_guard lock(cache_->mutex);
  return cache_->generation;
}

std::string describe_imap_error(const ImapError& error) {
  switch (error.kind) {
    case ImapErrorKind::ConnectionLost: return "The mail server closed the connection.";
    case ImapErrorKind::Io:
      switch (error.io) {
        // The TLS stream reports an expired socket time-out as WouldBlock, so to the user it is a
        // time-out too.
        case IoKind::WouldBlock:
        case IoKind::TimedOut: return "Timed out waiting for the mail server.";
        case IoKind::InvalidData: return "TLS error: " + error.text;
        case IoKind::Deadline: return "The mail server took too long to answer.";
        case IoKind::Other: return "Connection error: " + error.text;
      }
      break;
    default: break;
  }
  return "Mail server error: " + error.description();
}

// Connects, secures, reads the greeting and signs in. The password is passed on untrimmed, as
// spaces may belong to it.
Result<std::unique_ptr<Client>> open_session(const MailState& state, const MailAccountRequest& account,
                                             std::chrono::steady_clock::time_point deadline) {
  const detail::SessionCache& c = state.cache();
  std::string host(detail::trim(account.host));
  if (host.empty() || account.username.empty() || account.password.empty())
    return Err{std::string("Mail server, email and app password are all required.")};
  FG_TRY(int fd, detail::connect_tcp(host, account.port, c.timeouts.connect, c.timeouts.io));
  // Checked after connecting, so a host that cannot be found gets the lookup error instead. The
  // socket is still ours here and must be closed by hand; from tls_stream on, that is no longer
  // our task.
  if (!detail::valid_server_name(host)) {
    ::close(fd);
    return Err{host + " is not a valid mail server name."};
  }
  FG_TRY(std::unique_ptr<Stream> stream, detail::tls_stream(fd, host, c.roots, c.timeouts.io));
  // Set before the greeting is read, because that first read also runs the TLS handshake.
  // Handshake, greeting and login thus share one deadline.
  stream->set_deadline(deadline);
  auto client = std::make_unique<Client>(std::move(stream), c.limits);
  auto greeting = client->read_greeting();
  if (!greeting.ok()) return Err{describe_imap_error(greeting.error())};
  auto login = client->login(detail::trim(account.username), account.password);
  if (!login.ok()) {
    client->close();
    const ImapError& e = login.error();
    // No and Bad are the server's own refusals, so the credentials are the likely cause; other
    // kinds keep their own text.
    if (e.kind == ImapErrorKind::No || e.kind == ImapErrorKind::Bad)
      return Err{std::string(
          "Sign-in failed. Check the email address and use an app password (not your normal password).")};
    return Err{describe_imap_error(e)};
  }
  return client;
}

void return_session(const MailState& state, uint64_t generation, CachedSession cached) {
  detail::SessionCache& c = state.cache();
  {
    std::lock_guard lock(c.mutex);
    // A session taken at generation 3 and returned after a disconnect made it 4 is closed. So is
    // one that finds the slot already filled by another request.
    if (c.generation == generation && !c.slot) {
      c.slot = std::move(cached);
      return;
    }
  }
  if (cached.session) cached.session->close();
}

bool mail_disconnect(const MailState& state) {
  detail::SessionCache& c = state.cache();
  std::optional<CachedSession> taken;
  {
    std::lock_guard lock(c.mutex);
    // Raised even when the slot is empty, since a session may be out on loan; the result is then
    // false all the same.
    ++c.generation;
    taken = std::exchange(c.slot, std::nullopt);
  }
  if (!taken || !taken->session) return false;
  std::unique_ptr<Client> session = std::move(taken->session);
  // Replaces the deadline of the session's last request, which may have passed. It uses the steady
  // clock directly, as the stream measures against that one.
  session->set_deadline(std::chrono::steady_clock::now() + c.timeouts.request);
  try {
    // The thread owns the session, so the caller need not wait for the server's answer to the
    // logout.
    std::thread([s = std::move(session)]() mutable {
      (void)s->logout();
      s->close();
    }).detach();
  } catch (const std::system_error&) {
    // No thread to log out on: the session just closes.
  }
  return true;
}

namespace detail {

std::chrono::steady_clock::time_point now(const MailState& state) { return state.cache().clock->now(); }

// Empties the slot whether or not the session fits: one for another account, with another password
// or idle too long is closed, not put back.
Taken take_session(const MailState& state, const SessionKey& key, uint64_t fingerprint) {
  SessionCache& c = state.cache();
  Taken out;
  std::optional<CachedSession> cached;
  {
    std::lock_guard lock(c.mutex);
    cached = std::exchange(c.slot, std::nullopt);
    out.generation = c.generation;
  }
  // The generation is filled in even without a session, as the caller needs it to return a newly
  // opened one.
  if (!cached || !cached->session) return out;
  // Cut to whole seconds: 239.9 s counts as 239 and is still reused, 240 s is not.
  auto idle = std::chrono::duration_cast<std::chrono::seconds>(c.clock->now() - cached->last_use);
  if (cached->key == key && cached->fingerprint == fingerprint && idle.count() < 240) {
    out.session = std::move(cached->session);
  } else {
    cached->session->close();
  }
  return out;
}

}  // namespace detail
}  // namespace ferngrove::mail
