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
// before it is connected to. A window's requests end with its page. What a
// call asks for is read in http_request.cpp, the scope's patterns in the
// context library beside the access rules.
#include "ferngrove/shell/plugin_http.hpp"

#include <fcntl.h>
#include <gio/gio.h>
#include <libsoup/soup.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <thread>

#include "ferngrove/context/url_pattern.hpp"
#include "ferngrove/glib/ownership.hpp"
#include "ferngrove/shell/host.hpp"
#include "ferngrove/shell/invoke.hpp"
#include "ferngrove/support/base64.hpp"
#include "ferngrove/support/json.hpp"
#include "http_request.hpp"

namespace ferngrove::shell {
namespace fs = std::filesystem;
namespace url = support::url;
using context::UrlPatterns;
using http::RedirectMode;
using http::RequestSpec;

namespace {

// A call's scope, its patterns parsed once for the request and its hops.
support::Result<UrlPatterns> read_scope(const CommandScope* scope) {
  if (!scope) return UrlPatterns{};  // nothing granted: nothing allowed
  return context::read_url_patterns(scope->allow, scope->deny);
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
  glib::Bytes body;
  int redirects = 0;
  bool redirected = false;
  enum class Phase { Ready, Sending, Body } phase = Phase::Ready;
  bool busy = false;     // a send or read is under way
  bool dropped = false;  // cancelled while busy: the completion cleans up
  bool eof = false;
  glib::Ref<GCancellable> cancel{g_cancellable_new()};
  glib::Ref<SoupMessage> msg;
  glib::Ref<GInputStream> stream;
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

  // One row per operation: its name, the argument keys it reads (as the
  // application's command table writes them) and its body, which runs on
  // the caller's thread.
  struct Operation {
    std::string_view name;
    std::string_view args;
    void (HttpState::*run)(const std::string& command, InvokeRequest& req, ResolverPtr r);
  };
  static std::span<const Operation> operations();

  bool command(AppHandle& app, std::string_view command, InvokeRequest& req, ResolverPtr r) {
    for (const Operation& op : operations()) {
      if (op.name != command) continue;
      if (auto started = start(app); !started.ok())
        r->reject(Json(started.error()));
      else
        (this->*op.run)(std::string(command), req, std::move(r));
      return true;
    }
    return false;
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
    glib::Ref<GTlsDatabase> roots;
    if (options_.trust_roots) {
      GError* e = nullptr;
      roots.reset(g_tls_file_database_new(options_.trust_roots->c_str(), &e));
      if (!roots) return support::err("http: cannot load trust roots: " + glib::take_message(e));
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

  // Runs job on the session thread.
  template <class F>
  void post(F job) {
    glib::post(ctx_, std::move(job));
  }

  // The operations on a request id run on the session thread, in the order
  // the page called them.
  template <void (HttpState::*Op)(uint64_t rid, const std::string& owner, ResolverPtr r)>
  void on_request(const std::string& command, InvokeRequest& req, ResolverPtr r) {
    auto rid = http::read_rid(req, command);
    if (!rid.ok()) return r->reject(Json(rid.error()));
    post([this, rid = *rid, owner = req.window_label, r = std::move(r)] { (this->*Op)(rid, owner, r); });
  }

  void fetch(const std::string& command, InvokeRequest& req, ResolverPtr r) {
    auto spec = http::read_request(req, command);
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
    std::string target = http::without_fragment(req.spec.url);
    for (const auto& [from, to] : options_.origin_rewrites)
      if (target.compare(0, from.size(), from) == 0) {
        target = to + target.substr(from.size());
        break;
      }
    GUri* uri = g_uri_parse(target.c_str(), static_cast<GUriFlags>(SOUP_HTTP_URI_FLAGS), nullptr);
    SoupMessage* msg = uri ? soup_message_new_from_uri(req.spec.method.c_str(), uri) : nullptr;
    if (uri) g_uri_unref(uri);
    if (!msg) return fail(req, "invalid url " + target);
    req.msg.reset(msg);
    soup_message_add_flags(msg, SOUP_MESSAGE_NO_REDIRECT);
    SoupMessageHeaders* headers = soup_message_get_request_headers(msg);
    for (const auto& h : req.spec.headers)
      if (!http::is_framing_header(h.name)) soup_message_headers_append(headers, h.name.c_str(), h.value.c_str());
    if (req.spec.method != "GET" && req.spec.method != "HEAD") {
      glib::Bytes empty(g_bytes_new(nullptr, 0));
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
    glib::Ref<GInputStream> stream(soup_session_send_finish(SOUP_SESSION(source), result, &e));
    auto it = p->self->requests_.find(p->rid);
    if (it == p->self->requests_.end()) {
      glib::Error discard(e);
      return;
    }
    Request& req = *it->second;
    req.busy = false;
    if (!stream) {
      bool cancelled = g_error_matches(e, G_IO_ERROR, G_IO_ERROR_CANCELLED);
      std::string text = glib::take_message(e);
      return p->self->fail(req, cancelled ? "request cancelled" : text);
    }
    if (req.dropped) {
      req.stream = std::move(stream);
      p->self->requests_.erase(it);
      return;
    }
    p->self->on_head(req, std::move(stream));
  }

  void on_head(Request& req, glib::Ref<GInputStream> stream) {
    SoupMessage* msg = req.msg.get();
    const unsigned status = soup_message_get_status(msg);
    const char* location = soup_message_headers_get_one(soup_message_get_response_headers(msg), "Location");
    if (http::is_redirect_status(status) && location && req.spec.redirect != RedirectMode::Manual) {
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
          if (http::is_hidden_response_header(name)) return;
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
    answer.set("url", Json(http::without_fragment(req.spec.url)));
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
    if (++req.redirects > http::kMaxRedirects) return fail(req, "too many redirects");
    auto next = url::parse(location, req.spec.url);
    if (!next.ok()) return fail(req, "invalid redirect location: " + next.error());
    if (next->scheme() != "http" && next->scheme() != "https")
      return fail(req, "redirect to a non-HTTP URL: " + next->href());
    if (!req.scope.allows(*next)) return fail(req, url_not_allowed(next->href()));
    if (http::follow_redirect(req.spec, status, std::move(next).value())) req.body.reset();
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
    glib::Bytes bytes(g_input_stream_read_bytes_finish(G_INPUT_STREAM(source), result, &e));
    auto it = p->self->requests_.find(p->rid);
    if (it == p->self->requests_.end()) {
      glib::Error discard(e);
      return;
    }
    Request& req = *it->second;
    req.busy = false;
    if (req.dropped) {
      glib::Error discard(e);
      p->self->requests_.erase(it);
      return;
    }
    if (!bytes) return p->self->fail(req, glib::take_message(e));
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
        glib::Error discard(e);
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
  glib::Ref<SoupSession> session_;
  // Session thread only.
  std::map<uint64_t, std::shared_ptr<Request>> requests_;
  uint64_t next_rid_ = 1;
};

std::span<const HttpState::Operation> HttpState::operations() {
  static constexpr Operation kOperations[] = {
      {"fetch", "url method? headers? redirect?", &HttpState::fetch},
      {"fetch_send", "rid", &HttpState::on_request<&HttpState::send>},
      {"fetch_read_body", "rid", &HttpState::on_request<&HttpState::read>},
      {"fetch_cancel", "rid", &HttpState::on_request<&HttpState::drop>},
      {"fetch_cancel_body", "rid", &HttpState::on_request<&HttpState::drop>},
  };
  return kOperations;
}

// The state lives with the plug-in (not among the managed states, which are
// the application's): every copy of the registration shares it, and it ends
// with the last one.
Plugin http_plugin(HttpOptions options) {
  auto state = std::make_shared<HttpState>(std::move(options));
  std::vector<PluginCommandInfo> listed;
  for (const auto& op : HttpState::operations()) listed.push_back({std::string(op.name), std::string(op.args)});
  return {"http", {},
          [state](AppHandle& app, std::string_view command, InvokeRequest& request, ResolverPtr r) {
            return state->command(app, command, request, std::move(r));
          },
          [state](const std::string& label) { state->window_gone(label); }, std::move(listed)};
}

Plugin http_plugin() { return http_plugin(HttpOptions{}); }

}  // namespace ferngrove::shell
