/*
 * Parks each request for a video under a fresh id, announces it to the webview that owns its
 * token, and answers once that page sends the bytes back. The scheme handler and the loopback
 * handler check the token in their own ways and then meet in announce. A parked request leaves the
 * pending map once, through the page's answer, a closed or reset token, the deadline sweep or a
 * failed event. Whoever takes it out under pending_mu answers it after the lock is released. The
 * token map has its own lock, and the two are not held together.
 */
#include "media_range.hpp"

#include <pthread.h>

#include <charconv>
#include <cstdio>
#include <optional>
#include <system_error>
#include <thread>

#include "ferngrove/support/ascii.hpp"

namespace ferngrove_lib {
namespace {

namespace ascii = ferngrove::support::ascii;

constexpr std::string_view kInvalidToken = "media_range_invalid_token";
constexpr std::string_view kMissingRequestId = "media_range_missing_request_id";

// TAB or visible ASCII and the blank: the only header bytes taken as text.
bool printable_header(std::string_view v) {
  for (unsigned char c : v)
    if (c != '\t' && (c < 0x20 || c > 0x7E)) return false;
  return true;
}

// A header with an unprintable byte counts as missing, so callers have a single null case to
// handle.
const std::string* usable_header(const shell::Headers& headers, std::string_view name) {
  const std::string* v = shell::find_header(headers, name);
  if (v == nullptr || !printable_header(*v)) return nullptr;
  return v;
}

// Decimal digits after at most one leading "+"; nothing else, no overflow.
template <class T>
std::optional<T> parse_unsigned(std::string_view s) {
  // "+7" reads as 7. A lone "+" leaves nothing and is refused next, and "++7" fails at the second
  // sign.
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  for (char c : s)
    if (c < '0' || c > '9') return std::nullopt;
  T value{};
  // The range of T is checked here: for uint16_t "65535" is read, while "65536" comes back as out
  // of range and gives nothing.
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return value;
}


// Values reach this after JSON decoding, where an escape such as \n has become a real control byte
// that the check on the raw header text could not see. A line break let through would end the
// header early. Bytes from 0x80 up pass, which is why the loop reads unsigned char: as signed
// values they would fall below 0x20.
bool valid_header_value(std::string_view value) {
  for (unsigned char c : value)
    if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
  return true;
}

// The player's requests come from the app origin to another scheme, so the
// page's answers say that origin may read them, and which range headers it
// may see. The page cannot widen this: its own CORS headers are replaced.
shell::Headers with_app_cors(shell::Headers headers) {
  // Removal comes before the two pushes and ignores case, so a page's
  // "Access-Control-Allow-Origin" goes as well. Two allow-origin values in one answer would make
  // the browser refuse it.
  std::erase_if(headers, [](const shell::Header& h) {
    return ascii::iequals(h.name, "access-control-allow-origin") ||
           ascii::iequals(h.name, "access-control-expose-headers");
  });
  headers.push_back({"access-control-allow-origin", std::string(shell::kAppOrigin)});
  headers.push_back({"access-control-expose-headers", "content-range, content-length, accept-ranges"});
  return headers;
}

// The page's extra headers: a JSON object of strings, else none at all.
shell::Headers extra_headers(const shell::Headers& request) {
  shell::Headers out;
  const std::string* text = usable_header(request, "x-fg-headers");
  if (text == nullptr) return out;
  auto parsed = json::parse(*text);
  if (!parsed.ok() || !parsed->is_object()) return out;
  for (const auto& [name, value] : parsed->as_object()) {
    // One value that is not a string drops the whole set:
    // {"content-type":"video/mp4","content-length":5} gives no headers, not one.
    if (!value.is_string()) return {};
    // Names compare without case: a later spelling replaces an earlier one.
    bool replaced = false;
    for (auto& h : out)
      if (ascii::iequals(h.name, name)) {
        h = {name, value.as_string()};
        replaced = true;
      }
    if (!replaced) out.push_back({name, value.as_string()});
  }
  return out;
}

// The entries are already out of the map and pending_mu is free when this runs, so a slow
// responder does not hold up other requests.
void answer_all(std::vector<MediaRangePending> taken, uint16_t status) {
  for (auto& p : taken) p.responder->respond(plain(status));
}

// The token is registered before the loopback door is tried, so when the door fails the token
// still works through the scheme.
Reply media_range_open(Invocation& inv) {
  FG_TRY(auto token, inv.string_arg("token"));
  FG_TRY(auto state, inv.state<MediaRangeState>("state"));
  if (!valid_token(token)) return Err{Json(kInvalidToken)};
  {
    // The lock ends with this block because the next step may start a server, and incoming
    // requests need tokens_mu to look up owners.
    std::lock_guard lock(state->tokens_mu);
    state->tokens[token] = inv.webview_label();
  }
  // The player of this host plays only http(s) and blob URLs: the page is
  // told the loopback door's base. Without it the scheme's URL is all there
  // is, and the answer says nothing.
  auto base = media_loopback_base(inv.app(), *state);
  // A door that did not open is no error for the page: the reason goes to stderr and the page gets
  // null.
  if (!base.ok()) {
    std::fprintf(stderr, "%s\n", base.error().c_str());
    return Json();
  }
  Json answer = Json::object();
  answer.set("base", *base);
  return answer;
}

Reply media_range_close(Invocation& inv) {
  FG_TRY(auto token, inv.string_arg("token"));
  FG_TRY(auto state, inv.state<MediaRangeState>("state"));
  {
    std::lock_guard lock(state->tokens_mu);
    auto it = state->tokens.find(token);
    // An unknown token and one owned by another webview get the same null answer, so closing twice
    // does no harm.
    if (it == state->tokens.end() || it->second != inv.webview_label()) return Json();
    // The token goes first, so new lookups already fail with 404 when the requests parked for it
    // are answered below.
    state->tokens.erase(it);
  }
  state->fail_waiting({token});
  return Json();
}

Reply media_range_reset(Invocation& inv) {
  FG_TRY(auto state, inv.state<MediaRangeState>("state"));
  std::vector<std::string> dropped;
  {
    std::lock_guard lock(state->tokens_mu);
    // Only the calling webview's tokens are dropped. erase returns the next position, so the
    // iterator is advanced by hand only when an entry stays.
    for (auto it = state->tokens.begin(); it != state->tokens.end();) {
      if (it->second == inv.webview_label()) {
        dropped.push_back(it->first);
        it = state->tokens.erase(it);
      } else {
        ++it;
      }
    }
  }
  state->fail_waiting(dropped);
  return Json();
}

// The body carries the video bytes, so the id, the status and the extra headers travel as headers
// of the command's own request.
Reply media_range_respond(Invocation& inv) {
  FG_TRY(auto state, inv.state<MediaRangeState>("state"));
  const std::string* id_text = usable_header(inv.headers(), "x-fg-request-id");
  std::optional<uint64_t> id = id_text ? parse_unsigned<uint64_t>(*id_text) : std::nullopt;
  if (!id) return Err{Json(kMissingRequestId)};

  const std::string* status_text = usable_header(inv.headers(), "x-fg-status");
  std::optional<uint16_t> parsed = status_text ? parse_unsigned<uint16_t>(*status_text) : std::nullopt;
  // A missing, unreadable or out-of-range status becomes 500: "206" stays 206, while "99" and
  // "70000" (too large for 16 bits) both give 500.
  uint16_t status = (parsed && *parsed >= 100 && *parsed <= 999) ? *parsed : 500;
  shell::Headers headers = extra_headers(inv.headers());

  MediaRangePending entry;
  {
    std::lock_guard lock(state->pending_mu);
    auto it = state->pending.find(*id);
    if (it == state->pending.end()) return Json();  // late or repeated: dropped
    // Taking the entry out under the lock makes this call the one that answers it; a sweep or
    // reset that comes later no longer finds it.
    entry = std::move(it->second);
    state->pending.erase(it);
  }
  // The headers are checked after the entry is taken, so a bad one gives the player a 500 at once
  // instead of leaving it waiting for the deadline.
  for (const auto& h : headers)
    if (!ascii::is_http_token(h.name) || !valid_header_value(h.value)) {
      entry.responder->respond(plain(500));
      return Json();
    }
  shell::ServedAsset answer;
  answer.status = status;
  answer.headers = with_app_cors(std::move(headers));
  // The page's bytes move into the answer (the invocation owns its request
  // and reads nothing after this); a JSON body counts as empty.
  if (inv.body().is_bytes()) answer.body = std::move(const_cast<std::vector<uint8_t>&>(inv.body().bytes()));
  entry.responder->respond(std::move(answer));
  return Json();
}

constexpr Command kCommands[] = {
    {"media_range_open", Runs::Task, Caller::Page, media_range_open, "token"},
    {"media_range_close", Runs::Task, Caller::Page, media_range_close, "token"},
    {"media_range_reset", Runs::Task, Caller::Page, media_range_reset},
    {"media_range_respond", Runs::Task, Caller::Page, media_range_respond,
     "<bytes> x-fg-request-id: x-fg-status: x-fg-headers:"},
};

}  // namespace

// Upper-case digits are refused, so a token has one spelling as a map key.
bool valid_token(std::string_view token) {
  if (token.size() != 32) return false;
  for (char c : token)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

shell::ServedAsset plain(uint16_t status) {
  shell::ServedAsset a;
  a.status = status;
  a.headers.push_back({"cache-control", "no-store"});
  return a;
}

std::vector<MediaRangePending> MediaRangeState::take_pending(
    const std::function<bool(const MediaRangePending&)>& pred) {
  std::vector<MediaRangePending> taken;
  std::lock_guard lock(pending_mu);
  for (auto it = pending.begin(); it != pending.end();) {
    // pred runs while pending_mu is held, so it must not lock it again or touch the map.
    if (pred(it->second)) {
      taken.push_back(std::move(it->second));
      it = pending.erase(it);
    } else {
      ++it;
    }
  }
  return taken;
}

void MediaRangeState::fail_waiting(const std::vector<std::string>& list) {
  if (list.empty()) return;
  // take_pending has returned, and its lock is gone, before answer_all starts to respond.
  answer_all(take_pending([&](const MediaRangePending& p) {
               for (const auto& t : list)
                 if (p.token == t) return true;
               return false;
             }),
             404);
}

void MediaRangeState::reap_expired() {
  // One reading of the clock judges the whole sweep. A request parked at second 10 has its
  // deadline at 40 and is answered by the first sweep at or after that, normally within about a
  // second.
  auto at = now();
  answer_all(take_pending([at](const MediaRangePending& p) { return p.deadline <= at; }), 504);
}

void ensure_reaper(shell::AppHandle& app) {
  auto state = app.states().try_get<MediaRangeState>();
  if (!state) return;
  // The thread holds only a weak pointer, so it does not keep the state alive. It takes a strong
  // one for each sweep and drops it before sleeping again, then ends at the first wake-up after
  // the state is gone.
  std::call_once(state->reaper, [weak = std::weak_ptr<MediaRangeState>(state)] {
    // The exception is caught inside the call_once body: if it escaped, the flag would stay unset
    // and the next request would try again.
    try {
      std::thread t([weak] {
        // Linux takes at most 15 characters for a thread name; this one has 14.
        pthread_setname_np(pthread_self(), "fgmedia-reaper");
        for (;;) {
          std::this_thread::sleep_for(std::chrono::seconds(1));
          auto s = weak.lock();
          if (!s) return;
          s->reap_expired();
        }
      });
      t.detach();
    } catch (const std::system_error&) {
      // Not retried: requests are then answered only by the page or a reset.
    }
  });
}

namespace {

// Parks the request under a fresh id and announces it to `label`.
void announce(shell::AppHandle& app, MediaRangeState& state, const std::string& label, const std::string& token,
              const shell::SchemeRequest& request, shell::ResponderPtr responder) {
  std::string method = request.method;
  for (char& c : method)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  if (method != "GET" && method != "HEAD") return responder->respond(plain(405));
  // A range header with unprintable bytes is announced as null, the same as no range at all.
  const std::string* range = usable_header(request.headers, "range");

  // fetch_add returns the old value, so the first id is 1.
  uint64_t id = state.next_id.fetch_add(1) + 1;
  {
    // The entry must be in the map before the event goes out, because the page may answer before
    // emit_to returns and media_range_respond drops ids it cannot find.
    std::lock_guard lock(state.pending_mu);
    state.pending.emplace(id, MediaRangePending{token, state.now() + MediaRangeState::kTimeout, responder});
  }
  Json event = Json::object();
  event.set("requestId", id);
  event.set("token", token);
  event.set("method", method);
  event.set("range", range ? Json(*range) : Json());
  if (!app.emit_to(label, kMediaRequestEvent, event).ok()) {
    MediaRangePending entry;
    {
      std::lock_guard lock(state.pending_mu);
      auto it = state.pending.find(id);
      // If the entry is already gone, a sweep, a reset or the page has taken it and answers it, so
      // a second response must not be sent.
      if (it == state.pending.end()) return;
      entry = std::move(it->second);
      state.pending.erase(it);
    }
    entry.responder->respond(plain(500));
  }
}

// The owner of a registered token, or nothing.
std::optional<std::string> owner_of(MediaRangeState& state, const std::string& token) {
  std::lock_guard lock(state.tokens_mu);
  auto it = state.tokens.find(token);
  if (it == state.tokens.end()) return std::nullopt;
  // Returns a copy, which stays valid after the lock is released even if the token is erased.
  return it->second;
}

}  // namespace

void handle_media_request(shell::AppHandle& app, shell::SchemeRequest request, shell::ResponderPtr responder) {
  auto& state = app.state<MediaRangeState>();
  ensure_reaper(app);

  std::string_view path = request.path.empty() ? std::string_view("/") : std::string_view(request.path);
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  std::string token(path);
  // Whatever follows the leading slashes must be the token and nothing more, so "/<token>/x" gets
  // 404.
  if (!valid_token(token)) return responder->respond(plain(404));
  auto owner = owner_of(state, token);
  // A token of another webview gets the same 404 as an unknown one.
  if (!owner || *owner != request.webview_label) return responder->respond(plain(404));
  announce(app, state, *owner, token, request, std::move(responder));
}

void handle_loopback_request(shell::AppHandle& app, shell::SchemeRequest request, shell::ResponderPtr responder) {
  auto& state = app.state<MediaRangeState>();
  ensure_reaper(app);
  // Exactly "/" and a registered token: nothing else on this address is
  // served, whatever the path goes on to say.
  std::string_view path(request.path);
  // 33 is the slash plus the 32 characters of a token. Unlike the scheme handler, this refuses a
  // doubled leading slash.
  if (path.size() != 33 || path.front() != '/') return responder->respond(plain(404));
  std::string token(path.substr(1));
  if (!valid_token(token)) return responder->respond(plain(404));
  auto owner = owner_of(state, token);
  if (!owner) return responder->respond(plain(404));
  announce(app, state, *owner, token, request, std::move(responder));
}

ferngrove::support::Result<std::string> media_loopback_base(shell::AppHandle& app, MediaRangeState& state) {
  // Held while the server starts, so two opens at the same moment share one door instead of
  // starting two.
  std::lock_guard lock(state.loopback_mu);
  if (!state.loopback) {
    // The handler keeps a reference to app and runs on the server's thread, so app must outlive
    // the door stored in the state.
    auto door = MediaLoopback::start([&app](shell::SchemeRequest request, shell::ResponderPtr responder) {
      handle_loopback_request(app, std::move(request), std::move(responder));
    });
    if (!door.ok()) return ferngrove::support::err(door.error());
    state.loopback = std::move(door).value();
  }
  return state.loopback->base();
}

std::span<const Command> media_range_commands() { return kCommands; }

}  // namespace ferngrove_lib
