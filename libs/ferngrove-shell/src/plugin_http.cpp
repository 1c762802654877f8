// The HTTP fetch plug-in: requests of the front end within the URL scope
// the access rules hand over with the call, sent over libsoup on a thread
// and main context of its own so that nothing here ever waits on the GTK
// event loop or holds it up.
//
// Every request lives in a table on that thread, keyed by the id `fetch`
// hands out; `fetch_send` waits for the response head, `fetch_read_body`
// pulls the body a chunk at a time, so a large body is never held whole and
// a body nobody reads is never downloaded. Redirects are followed here
// rather than by libsoup so that every hop is checked against the scope
// before it is connected to. A window's requests end with its page.
#include "ferngrove/shell/plugin_http.hpp"

#include <fcntl.h>
#include <gio/gio.h>
#include <libsoup/soup.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "ferngrove/shell/host.hpp"
#include "ferngrove/shell/invoke.hpp"
#include "ferngrove/support/ascii.hpp"
#include "ferngrove/support/base64.hpp"
#include "ferngrove/support/command_args.hpp"
#include "ferngrove/support/glob.hpp"
#include "ferngrove/support/json.hpp"

namespace ferngrove::shell {
namespace fs = std::filesystem;
namespace json = support::json;
namespace url = support::url;
namespace ascii = support::ascii;
namespace command_args = support::command_args;

namespace {

constexpr std::string_view kRequestHeader = "x-fg-http-request";
constexpr int kMaxRedirects = 20;  // as browsers count them

struct GObjectUnref {
  void operator()(gpointer p) const {
    if (p) g_object_unref(p);
  }
};
template <class T>
using GPtr = std::unique_ptr<T, GObjectUnref>;
struct BytesUnref {
  void operator()(GBytes* b) const {
    if (b) g_bytes_unref(b);
  }
};
using BytesPtr = std::unique_ptr<GBytes, BytesUnref>;

std::string take_error(GError* e) {
  std::string text = e ? e->message : "unknown error";
  if (e) g_error_free(e);
  return text;
}

// One URL pattern, split into the components a URL is matched by; what the
// constructor string leaves out is a wildcard.
struct Pattern {
  std::string protocol = "*", hostname = "*", port = "*", pathname = "*", search = "*", hash = "*";
};

Pattern parse_pattern(std::string_view text) {
  Pattern p;
  if (size_t h = text.find('#'); h != std::string_view::npos) {
    p.hash = std::string(text.substr(h + 1));
    text = text.substr(0, h);
  }
  if (size_t q = text.find('?'); q != std::string_view::npos) {
    p.search = std::string(text.substr(q + 1));
    text = text.substr(0, q);
  }
  size_t sep = text.find("://");
  if (sep == std::string_view::npos) {
    p.protocol = std::string(text);
    return p;
  }
  p.protocol = std::string(text.substr(0, sep));
  std::string_view rest = text.substr(sep + 3);
  size_t slash = rest.find('/');
  std::string_view authority = rest.substr(0, slash);
  if (slash != std::string_view::npos) p.pathname = std::string(rest.substr(slash));
  if (size_t at = authority.rfind('@'); at != std::string_view::npos) authority = authority.substr(at + 1);
  size_t colon = authority.rfind(':');
  if (colon != std::string_view::npos && authority.find(']', colon) == std::string_view::npos) {
    p.port = std::string(authority.substr(colon + 1));
    authority = authority.substr(0, colon);
  }
  p.hostname = std::string(authority);
  // A scheme's default port is written as no port at all, in URLs and patterns.
  if (auto d = url::Url::default_port(p.protocol); d && p.port == std::to_string(*d)) p.port.clear();
  return p;
}

bool pattern_matches(const Pattern& p, const url::Url& u) {
  const std::string port = u.port() ? std::to_string(*u.port()) : std::string();
  using support::glob_match;
  return glob_match(p.protocol, u.scheme()) && glob_match(p.hostname, u.host()) && glob_match(p.port, port) &&
         glob_match(p.pathname, u.pathname()) && glob_match(p.search, u.query().value_or("")) &&
         glob_match(p.hash, u.fragment().value_or(""));
}

// A call's scope, its patterns parsed once for the request and its hops.
struct UrlPatterns {
  std::vector<Pattern> allow, deny;
  bool allows(const url::Url& u) const {
    for (const auto& d : deny)
      if (pattern_matches(d, u)) return false;
    for (const auto& a : allow)
      if (pattern_matches(a, u)) return true;
    return false;
  }
};

support::Result<UrlPatterns> read_scope(const CommandScope* scope) {
  UrlPatterns out;
  if (!scope) return out;  // nothing granted: nothing allowed
  auto read = [](const std::vector<Json>& entries, std::vector<Pattern>& into) -> support::Status<> {
    for (const Json& e : entries) {
      const Json* u = e.is_object() ? e.find("url") : nullptr;
      if (!u || !u->is_string())
        return support::err("invalid url scope entry " + json::write(e) + ": expected an object with a text `url`");
      into.push_back(parse_pattern(u->as_string()));
    }
    return support::ok_unit;
  };
  FG_CHECK(read(scope->allow, out.allow));
  FG_CHECK(read(scope->deny, out.deny));
  return out;
}

// What the page learns of a URL: no fragment, as a browser's Response.url.
std::string without_fragment(const url::Url& u) {
  std::string href = u.href();
  if (u.fragment()) href.resize(href.size() - u.fragment()->size() - 1);
  return href;
}

// Headers that would let a page rewrite the message's own framing; the
// session writes these itself, as a browser does.
bool is_framing_header(std::string_view lower_name) {
  for (std::string_view h : {"host", "content-length", "transfer-encoding", "connection", "keep-alive", "upgrade",
                             "te", "trailer", "expect"})
    if (lower_name == h) return true;
  return false;
}

// Cookies stay with the jar: a page sees no Set-Cookie, as with a browser's
// fetch.
bool is_hidden_response_header(std::string_view name) {
  return ascii::iequals(name, "set-cookie") || ascii::iequals(name, "set-cookie2");
}

std::string trim_http_space(std::string_view s) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return std::string(s);
}

enum class RedirectMode { Follow, Error, Manual };

struct RequestSpec {
  std::string method = "GET";
  url::Url url;
  Headers headers;
  RedirectMode redirect = RedirectMode::Follow;
};

// The request line and headers of `fetch`: from the "x-fg-http-request"
// header when the body is bytes, else the argument object itself.
support::Result<RequestSpec> read_spec(const InvokeRequest& req, const std::string& command) {
  Json meta;
  if (req.body.is_bytes()) {
    const std::string* text = find_header(req.headers, kRequestHeader);
    if (!text) return support::err("command " + command + " missing required header " + std::string(kRequestHeader));
    auto parsed = json::parse(*text);
    if (!parsed.ok()) return support::err(command_args::invalid(kRequestHeader, command, parsed.error()));
    meta = std::move(parsed).value();
  } else {
    meta = req.body.json();
  }
  if (!meta.is_object()) return support::err(command_args::invalid("request", command, "expected an object"));
  RequestSpec spec;
  if (const Json* m = meta.find("method"); m && !m->is_null()) {
    auto s = json::read_string(*m);
    if (!s.ok()) return support::err(command_args::invalid("method", command, s.error()));
    spec.method = *s;
    if (!ascii::is_http_token(spec.method)) return support::err("'" + spec.method + "' is not a valid HTTP method.");
    // Methods are matched case-insensitively only where the standard names them.
    for (std::string_view known : {"DELETE", "GET", "HEAD", "OPTIONS", "POST", "PUT", "PATCH"})
      if (ascii::iequals(spec.method, known)) spec.method = known;
  }
  const Json* u = meta.find("url");
  if (!u) return support::err(command_args::missing_key(command, "url"));
  auto text = json::read_string(*u);
  if (!text.ok()) return support::err(command_args::invalid("url", command, text.error()));
  auto parsed = url::parse(*text);
  if (!parsed.ok()) return support::err("invalid url " + *text + ": " + parsed.error());
  spec.url = std::move(parsed).value();
  if (const Json* h = meta.find("headers"); h && !h->is_null()) {
    if (!h->is_array())
      return support::err(command_args::invalid("headers", command, "expected a list of [name, value]"));
    for (const Json& pair : h->as_array()) {
      if (!pair.is_array() || pair.as_array().size() != 2 || !pair.as_array()[0].is_string() ||
          !pair.as_array()[1].is_string())
        return support::err(command_args::invalid("headers", command, "expected a list of [name, value]"));
      const std::string& name = pair.as_array()[0].as_string();
      std::string value = trim_http_space(pair.as_array()[1].as_string());
      if (!ascii::is_http_token(name)) return support::err("Invalid header name: " + name);
      if (value.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos)
        return support::err("Invalid header value for " + name);
      spec.headers.push_back({ascii::lower(name), std::move(value)});
    }
  }
  if (const Json* r = meta.find("redirect"); r && !r->is_null()) {
    auto mode = json::read_unit_variant(*r, "redirect mode", {"follow", "error", "manual"});
    if (!mode.ok()) return support::err(command_args::invalid("redirect", command, mode.error()));
    spec.redirect = static_cast<RedirectMode>(*mode);
  }
  return spec;
}

support::Result<uint64_t> read_rid(const InvokeRequest& req, const std::string& command) {
  if (req.body.is_bytes())
    return support::err(command_args::invalid("rid", command, command_args::bytes_payload(command, "rid")));
  const Json* v = req.body.json().find("rid");
  if (!v) return support::err(command_args::missing_key(command, "rid"));
  auto rid = json::read_u64(*v);
  if (!rid.ok()) return support::err(command_args::invalid("rid", command, rid.error()));
  return *rid;
}

bool is_redirect_status(unsigned status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

}  // namespace

support::Result<bool> scope_allows(const CommandScope& scope, const url::Url& u) {
  FG_TRY(auto patterns, read_scope(&scope));
  return patterns.allows(u);
}

std::string url_not_allowed(std::string_view u) { return "url not allowed on the configured scope: " + std::string(u); }

namespace {

// One request from `fetch` until its body has ended or it was dropped. Lives
// on the session thread only.
struct Request {
  uint64_t rid = 0;
  std::string owner;  // window label
  UrlPatterns scope;  // of the `fetch` that made it; every hop must fit
  RequestSpec spec;
  BytesPtr body;
  int redirects = 0;
  bool redirected = false;
  enum class Phase { Ready, Sending, Body } phase = Phase::Ready;
  bool busy = false;     // a send or read is under way
  bool dropped = false;  // cancelled while busy: the completion cleans up
  bool eof = false;
  GPtr<GCancellable> cancel{g_cancellable_new()};
  GPtr<SoupMessage> msg;
  GPtr<GInputStream> stream;
  ResolverPtr waiting;

  // Closing a body stream that has not ended would read the rest of it
  // first (and disposing one closes it), so it is closed under a cancelled
  // cancellable: the connection is dropped instead.
  ~Request() {
    g_cancellable_cancel(cancel.get());
    if (stream && !g_input_stream_is_closed(stream.get())) g_input_stream_close(stream.get(), cancel.get(), nullptr);
  }
};

}  // namespace

class HttpState {
 public:
  explicit HttpState(HttpOptions options) : options_(std::move(options)) {}
  ~HttpState() {
    if (!thread_.joinable()) return;
    post([this] { g_main_loop_quit(loop_); });
    thread_.join();
  }
  HttpState(const HttpState&) = delete;
  HttpState& operator=(const HttpState&) = delete;

  bool command(AppHandle& app, std::string_view command, InvokeRequest& req, ResolverPtr r) {
    const std::string name(command);
    if (name != "fetch" && name != "fetch_send" && name != "fetch_read_body" && name != "fetch_cancel" &&
        name != "fetch_cancel_body")
      return false;
    if (auto started = start(app); !started.ok()) {
      r->reject(Json(started.error()));
      return true;
    }
    if (name == "fetch") {
      fetch(req, name, std::move(r));
      return true;
    }
    auto rid = read_rid(req, name);
    if (!rid.ok()) {
      r->reject(Json(rid.error()));
      return true;
    }
    post([this, name, rid = *rid, owner = req.window_label, r] {
      if (name == "fetch_send") send(rid, owner, r);
      else if (name == "fetch_read_body") read(rid, owner, r);
      else drop(rid, owner, r);
    });
    return true;
  }

  // Runs on the caller's thread; the requests are cancelled on the session
  // thread, after every call the page made before.
  void window_gone(const std::string& label) {
    {
      std::lock_guard lock(start_mu_);
      if (!thread_.joinable()) return;  // no request was ever made
    }
    post([this, label] {
      std::vector<uint64_t> owned;
      for (const auto& [rid, req] : requests_)
        if (req->owner == label && !req->dropped) owned.push_back(rid);
      for (uint64_t rid : owned) cancel(*requests_.at(rid));
    });
  }

 private:
  // The cache directory and the cookie file are made on first use: the
  // plug-in is registered before the application's identifier is known.
  support::Status<> start(AppHandle& app) {
    std::lock_guard lock(start_mu_);
    if (thread_.joinable()) return support::ok_unit;
    fs::path dir;
    if (options_.cache_dir) {
      dir = *options_.cache_dir;
    } else {
      auto d = app.app_cache_dir();
      if (!d.ok()) return support::err("http: " + d.error());
      dir = *d;
    }
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) {
      fs::create_directories(dir, ec);
      if (ec) return support::err("http: cannot create " + dir.string() + ": " + ec.message());
      fs::permissions(dir, fs::perms::owner_all, ec);
    }
    const fs::path jar_file = dir / ".cookies";
    int fd = ::open(jar_file.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return support::err("http: cannot open " + jar_file.string() + ": " + std::strerror(errno));
    ::fchmod(fd, 0600);
    ::close(fd);
    GPtr<GTlsDatabase> roots;
    if (options_.trust_roots) {
      GError* e = nullptr;
      roots.reset(g_tls_file_database_new(options_.trust_roots->c_str(), &e));
      if (!roots) return support::err("http: cannot load trust roots: " + take_error(e));
    }
    // Calls posted before the thread runs its loop wait in the context; the
    // caller never waits for the thread.
    ctx_ = g_main_context_new();
    loop_ = g_main_loop_new(ctx_, FALSE);
    thread_ = std::thread([this, jar_file, roots = roots.release()] {
      g_main_context_push_thread_default(ctx_);
      // No I/O time-out, as with a browser's fetch: bodies may stream for
      // long; the page cancels what it no longer wants.
      session_.reset(soup_session_new_with_options("timeout", 0u, "max-conns", 64, "max-conns-per-host", 6, nullptr));
      if (roots) {
        soup_session_set_tls_database(session_.get(), roots);
        g_object_unref(roots);
      }
      SoupCookieJar* jar = soup_cookie_jar_text_new(jar_file.c_str(), FALSE);
      soup_cookie_jar_set_accept_policy(jar, SOUP_COOKIE_JAR_ACCEPT_ALWAYS);
      soup_session_add_feature(session_.get(), SOUP_SESSION_FEATURE(jar));
      g_object_unref(jar);
      g_main_loop_run(loop_);
      // Shutting down: drop every request, let their completions run, then
      // the session.
      for (auto& [rid, req] : requests_) g_cancellable_cancel(req->cancel.get());
      while (g_main_context_iteration(ctx_, FALSE)) {
      }
      requests_.clear();
      session_.reset();
      while (g_main_context_iteration(ctx_, FALSE)) {
      }
      g_main_loop_unref(loop_);
      g_main_context_pop_thread_default(ctx_);
      g_main_context_unref(ctx_);
    });
    return support::ok_unit;
  }

  // Runs fn on the session thread.
  void post(std::function<void()> fn) {
    auto* heap = new std::function<void()>(std::move(fn));
    g_main_context_invoke_full(
        ctx_, G_PRIORITY_DEFAULT,
        [](gpointer p) -> gboolean {
          (*static_cast<std::function<void()>*>(p))();
          return G_SOURCE_REMOVE;
        },
        heap, [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
  }

  void fetch(InvokeRequest& req, const std::string& command, ResolverPtr r) {
    auto spec = read_spec(req, command);
    if (!spec.ok()) return r->reject(Json(spec.error()));
    auto scope = read_scope(req.scope.get());
    if (!scope.ok()) return r->reject(Json(scope.error()));
    // Refused before anything reaches the network.
    if (!scope->allows(spec->url)) return r->reject(Json(url_not_allowed(spec->url.href())));
    auto request = std::make_shared<Request>();
    request->owner = req.window_label;
    request->scope = std::move(scope).value();
    request->spec = std::move(spec).value();
    if (req.body.is_bytes() && !req.body.bytes().empty()) {
      if (request->spec.method == "GET" || request->spec.method == "HEAD")
        return r->reject(Json("Request with GET/HEAD method cannot have body."));
      const auto& bytes = req.body.bytes();
      request->body.reset(g_bytes_new(bytes.data(), bytes.size()));
    }
    post([this, request = std::move(request), r] {
      uint64_t rid = next_rid_++;
      request->rid = rid;
      requests_.emplace(rid, request);
      r->resolve(Json(rid));
    });
  }

  Request* find(uint64_t rid, const std::string& owner) {
    auto it = requests_.find(rid);
    // A request belongs to the window that made it.
    if (it == requests_.end() || it->second->owner != owner || it->second->dropped) return nullptr;
    return it->second.get();
  }

  static std::string unknown(uint64_t rid) { return "unknown request id " + std::to_string(rid); }

  void send(uint64_t rid, const std::string& owner, ResolverPtr r) {
    Request* req = find(rid, owner);
    if (!req) return r->reject(Json(unknown(rid)));
    if (req->phase != Request::Phase::Ready) return r->reject(Json("request " + std::to_string(rid) + " was already sent"));
    req->phase = Request::Phase::Sending;
    req->waiting = std::move(r);
    start_message(*req);
  }

  void start_message(Request& req) {
    const std::string target = without_fragment(req.spec.url);
    GUri* uri = g_uri_parse(target.c_str(), static_cast<GUriFlags>(SOUP_HTTP_URI_FLAGS), nullptr);
    SoupMessage* msg = uri ? soup_message_new_from_uri(req.spec.method.c_str(), uri) : nullptr;
    if (uri) g_uri_unref(uri);
    if (!msg) return fail(req, "invalid url " + target);
    req.msg.reset(msg);
    soup_message_add_flags(msg, SOUP_MESSAGE_NO_REDIRECT);
    SoupMessageHeaders* headers = soup_message_get_request_headers(msg);
    for (const auto& h : req.spec.headers)
      if (!is_framing_header(h.name)) soup_message_headers_append(headers, h.name.c_str(), h.value.c_str());
    if (req.spec.method != "GET" && req.spec.method != "HEAD") {
      BytesPtr empty(g_bytes_new(nullptr, 0));
      soup_message_set_request_body_from_bytes(msg, nullptr, req.body ? req.body.get() : empty.get());
    }
    req.busy = true;
    soup_session_send_async(session_.get(), msg, G_PRIORITY_DEFAULT, req.cancel.get(), &HttpState::on_sent,
                            new Pending{this, req.rid});
  }

  struct Pending {
    HttpState* self;
    uint64_t rid;
  };

  static void on_sent(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Pending> p(static_cast<Pending*>(data));
    GError* e = nullptr;
    GPtr<GInputStream> stream(soup_session_send_finish(SOUP_SESSION(source), result, &e));
    auto it = p->self->requests_.find(p->rid);
    if (it == p->self->requests_.end()) {
      if (e) g_error_free(e);
      return;
    }
    Request& req = *it->second;
    req.busy = false;
    if (!stream) {
      bool cancelled = g_error_matches(e, G_IO_ERROR, G_IO_ERROR_CANCELLED);
      std::string text = take_error(e);
      return p->self->fail(req, cancelled ? "request cancelled" : text);
    }
    if (req.dropped) {
      req.stream = std::move(stream);
      p->self->requests_.erase(it);
      return;
    }
    p->self->on_head(req, std::move(stream));
  }

  void on_head(Request& req, GPtr<GInputStream> stream) {
    SoupMessage* msg = req.msg.get();
    const unsigned status = soup_message_get_status(msg);
    const char* location = soup_message_headers_get_one(soup_message_get_response_headers(msg), "Location");
    if (is_redirect_status(status) && location && req.spec.redirect != RedirectMode::Manual) {
      // The redirect's own body is not wanted; closing it without a
      // cancellable lets the connection be reused.
      g_input_stream_close_async(stream.release(), G_PRIORITY_DEFAULT, nullptr,
                                 [](GObject* s, GAsyncResult* res, gpointer) {
                                   g_input_stream_close_finish(G_INPUT_STREAM(s), res, nullptr);
                                   g_object_unref(s);
                                 },
                                 nullptr);
      return redirect(req, status, location);
    }
    req.stream = std::move(stream);
    req.phase = Request::Phase::Body;
    // Whatever of the body came with the head travels with it; a small
    // body is then complete without a read, and its connection is free
    // even if the page never reads it.
    std::string first;
    top_up(req, first);
    Json headers = Json::array();
    soup_message_headers_foreach(
        soup_message_get_response_headers(msg),
        [](const char* name, const char* value, gpointer out) {
          if (is_hidden_response_header(name)) return;
          Json pair = Json::array();
          pair.push(Json(name));
          pair.push(Json(value));
          static_cast<Json*>(out)->push(std::move(pair));
        },
        &headers);
    Json answer = Json::object();
    answer.set("status", Json(static_cast<uint64_t>(status)));
    const char* reason = soup_message_get_reason_phrase(msg);
    answer.set("statusText", Json(reason ? reason : ""));
    answer.set("url", Json(without_fragment(req.spec.url)));
    answer.set("redirected", Json(req.redirected));
    answer.set("headers", std::move(headers));
    answer.set("rid", Json(req.rid));
    answer.set("base64", Json(support::base64::encode(reinterpret_cast<const uint8_t*>(first.data()), first.size())));
    answer.set("done", Json(req.eof));
    auto waiting = std::move(req.waiting);
    if (req.eof) {
      g_input_stream_close(req.stream.get(), nullptr, nullptr);
      forget(req);
    }
    waiting->resolve(std::move(answer));
  }

  void redirect(Request& req, unsigned status, const char* location) {
    if (req.spec.redirect == RedirectMode::Error) return fail(req, "unexpected redirect");
    if (++req.redirects > kMaxRedirects) return fail(req, "too many redirects");
    auto next = url::parse(location, req.spec.url);
    if (!next.ok()) return fail(req, "invalid redirect location: " + next.error());
    if (next->scheme() != "http" && next->scheme() != "https")
      return fail(req, "redirect to a non-HTTP URL: " + next->href());
    if (!req.scope.allows(*next)) return fail(req, url_not_allowed(next->href()));
    // Method and body as a browser's fetch rewrites them.
    const bool to_get = ((status == 301 || status == 302) && req.spec.method == "POST") ||
                        (status == 303 && req.spec.method != "GET" && req.spec.method != "HEAD");
    auto& h = req.spec.headers;
    if (to_get) {
      req.spec.method = "GET";
      req.body.reset();
      std::erase_if(h, [](const Header& x) {
        return x.name == "content-type" || x.name == "content-encoding" || x.name == "content-language" ||
               x.name == "content-location";
      });
    }
    // Credentials meant for one origin are not handed to another.
    if (next->origin() != req.spec.url.origin())
      std::erase_if(h, [](const Header& x) { return x.name == "authorization"; });
    req.spec.url = std::move(next).value();
    req.redirected = true;
    start_message(req);
  }

  void read(uint64_t rid, const std::string& owner, ResolverPtr r) {
    Request* req = find(rid, owner);
    if (!req) return r->reject(Json(unknown(rid)));
    if (req->phase != Request::Phase::Body)
      return r->reject(Json("the response of request " + std::to_string(rid) + " has not arrived"));
    if (req->busy) return r->reject(Json("a read of request " + std::to_string(rid) + " is under way"));
    if (req->eof) return finish_body(*req, std::move(r));
    req->busy = true;
    req->waiting = std::move(r);
    g_input_stream_read_bytes_async(req->stream.get(), options_.chunk_bytes, G_PRIORITY_DEFAULT, req->cancel.get(),
                                    &HttpState::on_read, new Pending{this, rid});
  }

  static void on_read(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Pending> p(static_cast<Pending*>(data));
    GError* e = nullptr;
    BytesPtr bytes(g_input_stream_read_bytes_finish(G_INPUT_STREAM(source), result, &e));
    auto it = p->self->requests_.find(p->rid);
    if (it == p->self->requests_.end()) {
      if (e) g_error_free(e);
      return;
    }
    Request& req = *it->second;
    req.busy = false;
    if (req.dropped) {
      if (e) g_error_free(e);
      p->self->requests_.erase(it);
      return;
    }
    if (!bytes) return p->self->fail(req, take_error(e));
    auto waiting = std::move(req.waiting);
    gsize size = 0;
    auto* data_ptr = static_cast<const uint8_t*>(g_bytes_get_data(bytes.get(), &size));
    if (size == 0) return p->self->finish_body(req, std::move(waiting));
    std::string chunk(reinterpret_cast<const char*>(data_ptr), size);
    p->self->top_up(req, chunk);
    Json answer = Json::object();
    answer.set("base64", Json(support::base64::encode(reinterpret_cast<const uint8_t*>(chunk.data()), chunk.size())));
    answer.set("done", Json(req.eof));
    if (req.eof) {
      g_input_stream_close(req.stream.get(), nullptr, nullptr);
      p->self->forget(req);
    }
    waiting->resolve(std::move(answer));
  }

  // Whatever else has already arrived goes into the same answer, up to the
  // chunk size: fewer round trips through the page for a fast body.
  void top_up(Request& req, std::string& chunk) {
    auto* pollable = G_IS_POLLABLE_INPUT_STREAM(req.stream.get()) ? G_POLLABLE_INPUT_STREAM(req.stream.get()) : nullptr;
    if (!pollable || !g_pollable_input_stream_can_poll(pollable)) return;
    std::vector<uint8_t> buf(16 * 1024);
    while (chunk.size() < options_.chunk_bytes) {
      size_t want = std::min(buf.size(), options_.chunk_bytes - chunk.size());
      GError* e = nullptr;
      gssize n = g_pollable_input_stream_read_nonblocking(pollable, buf.data(), want, req.cancel.get(), &e);
      if (n < 0) {
        // Would block, or an error the next read reports again.
        if (e) g_error_free(e);
        return;
      }
      if (n == 0) {
        req.eof = true;
        return;
      }
      chunk.append(reinterpret_cast<const char*>(buf.data()), static_cast<size_t>(n));
    }
  }

  void finish_body(Request& req, ResolverPtr r) {
    Json answer = Json::object();
    answer.set("base64", Json(""));
    answer.set("done", Json(true));
    // At its end the stream closes at once and the connection is kept.
    g_input_stream_close(req.stream.get(), nullptr, nullptr);
    forget(req);
    r->resolve(std::move(answer));
  }

  // Cancels a request in flight or a body being read. Unknown ids are
  // already finished: nothing to do.
  void drop(uint64_t rid, const std::string& owner, ResolverPtr r) {
    if (Request* req = find(rid, owner)) cancel(*req);
    r->resolve(Json());
  }

  // A busy request is only marked: its completion, which still refers to
  // it, forgets it.
  void cancel(Request& req) {
    g_cancellable_cancel(req.cancel.get());
    if (req.waiting) std::exchange(req.waiting, nullptr)->reject(Json("request cancelled"));
    if (req.busy)
      req.dropped = true;
    else
      forget(req);
  }

  void forget(const Request& req) { forget(uint64_t(req.rid)); }
  void forget(uint64_t rid) { requests_.erase(rid); }

  void fail(Request& req, const std::string& text) {
    auto waiting = std::move(req.waiting);
    forget(req);
    if (waiting) waiting->reject(Json(text));
  }

  HttpOptions options_;
  std::mutex start_mu_;
  std::thread thread_;
  GMainContext* ctx_ = nullptr;
  GMainLoop* loop_ = nullptr;
  GPtr<SoupSession> session_;
  // Session thread only.
  std::map<uint64_t, std::shared_ptr<Request>> requests_;
  uint64_t next_rid_ = 1;
};

// The state lives with the plug-in (not among the managed states, which are
// the application's): every copy of the registration shares it, and it ends
// with the last one.
Plugin http_plugin(HttpOptions options) {
  auto state = std::make_shared<HttpState>(std::move(options));
  return {"http", {},
          [state](AppHandle& app, std::string_view command, InvokeRequest& request, ResolverPtr r) {
            return state->command(app, command, request, std::move(r));
          },
          [state](const std::string& label) { state->window_gone(label); }};
}

Plugin http_plugin() { return http_plugin(HttpOptions{}); }

}  // namespace ferngrove::shell
