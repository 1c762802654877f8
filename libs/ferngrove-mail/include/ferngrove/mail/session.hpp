// The one cached IMAP session and the runner every mail operation goes
// through.
//
// The cache holds at most one signed-in session, matched on host, port,
// user name and a keyed fingerprint of the password (the password itself is
// never kept). The mutex guards only the slot and the generation counter and
// is never held across network traffic; mail_disconnect advances the
// generation so that a session in flight is closed instead of put back.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "ferngrove/mail/imap.hpp"
#include "ferngrove/mail/trust.hpp"
#include "ferngrove/support/json.hpp"
#include "ferngrove/support/result.hpp"

namespace ferngrove::mail {

struct MailAccountRequest {
  std::string host;
  uint16_t port = 0;
  std::string username;
  std::string password;
};

struct SessionKey {
  std::string host;  // trimmed, ASCII lower-case
  uint16_t port = 0;
  std::string username;  // trimmed, case kept
  static SessionKey of(const MailAccountRequest& account);
  bool operator==(const SessionKey&) const = default;
};

// A 64-bit keyed hash of the password bytes as received; the key is drawn
// from the operating system once per process.
uint64_t secret_fingerprint(std::string_view password);

class Clock {
 public:
  virtual ~Clock() = default;
  virtual std::chrono::steady_clock::time_point now() const = 0;
};
std::shared_ptr<const Clock> steady_clock();

struct MailTimeouts {
  std::chrono::milliseconds connect{15000};  // per address
  std::chrono::milliseconds io{30000};       // per blocking read or write
  // Per mail command, sign-in included: a server that dribbles a byte now
  // and then never trips the per-read limit, yet must not hold a page.
  std::chrono::milliseconds request{180000};
};

// The error of one mail operation: an IMAP client error, or a finished
// message text for the user.
struct MailError {
  std::variant<ImapError, std::string> v;
  MailError(ImapError e) : v(std::move(e)) {}
  static MailError message(std::string text) { return MailError(std::move(text), 0); }
  const ImapError* imap() const { return std::get_if<ImapError>(&v); }
  const std::string* text() const { return std::get_if<std::string>(&v); }

 private:
  MailError(std::string text, int) : v(std::move(text)) {}
};

template <class T>
using MailResult = support::Result<T, MailError>;

struct CachedSession {
  std::unique_ptr<Client> session;
  SessionKey key;
  uint64_t fingerprint = 0;
  std::chrono::steady_clock::time_point last_use;
};

namespace detail {
struct SessionCache {
  explicit SessionCache(TrustRoots r) : roots(std::move(r)) {}
  std::mutex mutex;
  std::optional<CachedSession> slot;
  uint64_t generation = 0;
  TrustRoots roots;
  std::shared_ptr<const Clock> clock;
  MailTimeouts timeouts;
  ImapLimits limits;
};
}  // namespace detail

// Shared handle (copies refer to the same cache).
class MailState {
 public:
  explicit MailState(TrustRoots roots, std::shared_ptr<const Clock> clock = nullptr,
                     MailTimeouts timeouts = {}, ImapLimits limits = {});
  detail::SessionCache& cache() const { return *cache_; }

  // For tests and the benchmark: whether a session sits in the slot, and the
  // generation counter.
  bool has_cached_session() const;
  uint64_t generation() const;

 private:
  std::shared_ptr<detail::SessionCache> cache_;
};

// The user's sentence for an IMAP client error.
std::string describe_imap_error(const ImapError& error);

// A signed-in session with no mailbox selected, or the user's text; its
// reads and writes fail once `deadline` has passed.
support::Result<std::unique_ptr<Client>> open_session(const MailState& state, const MailAccountRequest& account,
                                                      std::chrono::steady_clock::time_point deadline);

// Offers a session back to the slot; closed when the generation moved on or
// the slot is taken.
void return_session(const MailState& state, uint64_t generation, CachedSession cached);

// Takes the session out of the slot; LOGOUT runs on a thread of its own
// whose outcome nobody waits for. Returns whether there was a session.
bool mail_disconnect(const MailState& state);

namespace detail {
struct Taken {
  std::unique_ptr<Client> session;
  uint64_t generation = 0;
};
Taken take_session(const MailState& state, const SessionKey& key, uint64_t fingerprint);
std::chrono::steady_clock::time_point now(const MailState& state);
}  // namespace detail

// Runs op(Client&) -> MailResult<T> on a reused or fresh session, retrying
// once on a fresh session when a reused one turns out broken.
template <class T, class Op>
support::Result<T> with_session(const MailState& state, const MailAccountRequest& account, Op&& op) {
  using support::Err;
  SessionKey key = SessionKey::of(account);
  uint64_t fp = secret_fingerprint(account.password);
  const auto deadline = std::chrono::steady_clock::now() + state.cache().timeouts.request;
  detail::Taken taken = detail::take_session(state, key, fp);
  auto keep = [&](std::unique_ptr<Client> s) {
    return_session(state, taken.generation, CachedSession{std::move(s), key, fp, detail::now(state)});
  };
  if (taken.session) {
    taken.session->set_deadline(deadline);
    (void)taken.session->take_unsolicited();
    MailResult<T> r = op(*taken.session);
    if (r.ok()) {
      keep(std::move(taken.session));
      return std::move(r).value();
    }
    MailError e = std::move(r).error();
    if (const std::string* text = e.text()) {
      keep(std::move(taken.session));
      return Err{*text};
    }
    const ImapError& ie = *e.imap();
    if (ie.kind == ImapErrorKind::Bad || ie.kind == ImapErrorKind::No) {
      keep(std::move(taken.session));
      return Err{describe_imap_error(ie)};
    }
    taken.session->close();
    taken.session.reset();
    // A fresh session would start with the same time already spent.
    if ((ie.kind != ImapErrorKind::Io && ie.kind != ImapErrorKind::ConnectionLost) || ie.io == IoKind::Deadline)
      return Err{describe_imap_error(ie)};
  }
  auto fresh = open_session(state, account, deadline);
  if (!fresh.ok()) return Err{std::move(fresh).error()};
  std::unique_ptr<Client> session = std::move(fresh).value();
  MailResult<T> r = op(*session);
  if (r.ok()) {
    keep(std::move(session));
    return std::move(r).value();
  }
  MailError e = std::move(r).error();
  if (const std::string* text = e.text()) {
    keep(std::move(session));
    return Err{*text};
  }
  const ImapError& ie = *e.imap();
  std::string described = describe_imap_error(ie);
  if (ie.kind == ImapErrorKind::Bad || ie.kind == ImapErrorKind::No) keep(std::move(session));
  else session->close();
  return Err{std::move(described)};
}

}  // namespace ferngrove::mail
