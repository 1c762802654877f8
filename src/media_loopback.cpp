#include "media_loopback.hpp"

#include <libsoup/soup.h>
#include <pthread.h>

#include <algorithm>
#include <future>
#include <optional>
#include <utility>
#include <mutex>
#include <thread>

#include "ferngrove/glib/ownership.hpp"
#include "ferngrove/support/ascii.hpp"

namespace ferngrove_lib {

namespace glib = ferngrove::glib;
namespace ascii = ferngrove::support::ascii;

namespace {

// The most that ask_next() requests at a time, 2097152 bytes. The first piece is not bound by it:
// its size is whatever the handler returns for the client's range.
constexpr uint64_t kPiece = 2 * 1024 * 1024;

// "bytes S-E/T" of an answer: its first and last byte and the total.
struct ContentRange {
  // Both ends are inclusive: "bytes 0-99/1000" gives 0, 99 and 1000, which is 100 bytes.
  uint64_t first = 0, last = 0, total = 0;
};

std::optional<uint64_t> digits(std::string_view s) {
  // Eighteen digits always fit in 64 bits with room to spare, so neither the loop below nor a
  // later + 1 can overflow. Signs, blanks and an empty string are refused.
  if (s.empty() || s.size() > 18) return std::nullopt;
  uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<uint64_t>(c - '0');
  }
  return v;
}

std::optional<ContentRange> content_range(const shell::Headers& headers) {
  const std::string* v = shell::find_header(headers, "content-range");
  if (v == nullptr) return std::nullopt;
  std::string_view t(*v);
  if (!ascii::istarts_with(t, "bytes ")) return std::nullopt;
  t.remove_prefix(6);
  auto dash = t.find('-'), slash = t.find('/');
  if (dash == std::string_view::npos || slash == std::string_view::npos || dash > slash) return std::nullopt;
  auto a = digits(t.substr(0, dash)), b = digits(t.substr(dash + 1, slash - dash - 1)), n = digits(t.substr(slash + 1));
  // Callers rely on first <= last < total when they subtract: last - first + 1 cannot wrap round.
  if (!a || !b || !n || *a > *b || *b >= *n) return std::nullopt;
  return ContentRange{*a, *b, *n};
}

// The last byte the client asked for, when its first range names one
// ("S-E"); open ("S-") and suffix ("-N") ranges run to the end.
std::optional<uint64_t> asked_last(std::string_view range) {
  // For "bytes=100-199, 300-399" the part before the comma is kept and 199 is returned.
  // "bytes=100-" returns nothing because no digits follow the dash.
  auto eq = range.find('=');
  if (eq == std::string_view::npos) return std::nullopt;
  range.remove_prefix(eq + 1);
  range = range.substr(0, range.find(','));
  auto dash = range.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  auto trim = [](std::string_view x) {
    while (!x.empty() && (x.front() == ' ' || x.front() == '\t')) x.remove_prefix(1);
    while (!x.empty() && (x.back() == ' ' || x.back() == '\t')) x.remove_suffix(1);
    return x;
  };
  // Without this check the suffix range "-500", the last 500 bytes, would be read as ending at
  // byte 500.
  if (trim(range.substr(0, dash)).empty()) return std::nullopt;
  return digits(trim(range.substr(dash + 1)));
}

// Removes every header of that name whatever its case, so that a value added afterwards is the
// only one.
void drop_header(shell::Headers& headers, std::string_view name) {
  std::erase_if(headers, [&](const shell::Header& h) { return ascii::iequals(h.name, name); });
}

// Hands the body to GLib without copying its bytes: the vector moves to the heap and is deleted
// when the last reference to the GBytes goes. The caller owns the returned reference.
GBytes* take_bytes(std::vector<uint8_t> body) {
  auto* bytes = new std::vector<uint8_t>(std::move(body));
  return g_bytes_new_with_free_func(bytes->data(), bytes->size(),
                                    [](gpointer p) { delete static_cast<std::vector<uint8_t>*>(p); }, bytes);
}

}  // namespace

// One HTTP request: its message (paused while the page is asked) and, once
// the answer streams, where it stands. Touched only on the server's thread.
struct LoopbackExchange {
  // Not owned. The door outlives its exchanges' work because its thread is joined before it is
  // destroyed.
  MediaLoopback::Impl* door = nullptr;
  // Holds a reference of its own, so the message stays valid while an answer is awaited, even when
  // the client has gone.
  glib::Ref<SoupServerMessage> msg;
  shell::SchemeRequest request;  // as the client sent it
  // Zero means not connected; release() sets both back to zero.
  gulong finished_handler = 0, chunk_handler = 0;
  bool finished = false;
  // True from the moment the handler is asked until its answer runs on the server's thread, so two
  // pieces are never awaited at once.
  bool asking = false;
  uint64_t next = 0, end = 0;  // the bytes still to send: [next, end)
};

struct MediaLoopback::Impl {
  Handler handler;
  GMainContext* context = g_main_context_new();
  GMainLoop* loop = g_main_loop_new(context, FALSE);
  std::thread thread;
  uint16_t port = 0;
  // Whether the loop still dispatches: an answer after the stop is dropped.
  std::shared_ptr<std::mutex> live_mu = std::make_shared<std::mutex>();
  // The flag and its mutex are shared with the responders, so an answer that arrives after the
  // door is destroyed can still check them.
  std::shared_ptr<bool> live = std::make_shared<bool>(true);

  ~Impl() {
    g_main_loop_unref(loop);
    g_main_context_unref(context);
  }

  // The port is set on the server's thread before start() is told that it listens, so whoever
  // holds a started door sees the final value.
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port); }

  static void on_request(SoupServer*, SoupServerMessage* msg, const char* path, GHashTable*, gpointer data) {
    static_cast<Impl*>(data)->take(msg, path);
  }

  static void answer_plain(SoupServerMessage* msg, guint status) {
    soup_server_message_set_status(msg, status, nullptr);
    soup_message_headers_append(soup_server_message_get_response_headers(msg), "cache-control", "no-store");
  }

  void take(SoupServerMessage* msg, const char* path) {
    // Only this door's own name: a page elsewhere that points a name of its
    // own at the loopback address (DNS rebinding) is not answered.
    SoupMessageHeaders* in = soup_server_message_get_request_headers(msg);
    const char* host = soup_message_headers_get_one(in, "Host");
    // The match is exact, port included: a missing Host header or "localhost" with the right port
    // gets 404 as well.
    if (host == nullptr || std::string_view(host) != "127.0.0.1:" + std::to_string(port)) return answer_plain(msg, 404);
    auto ex = std::make_shared<LoopbackExchange>();
    ex->door = this;
    ex->msg = glib::add_ref(msg);
    ex->request.method = soup_server_message_get_method(msg);
    // Makes the later comparison with "HEAD" hold for any spelling. Only ASCII letters change,
    // whatever the locale.
    for (char& c : ex->request.method)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    ex->request.path = path ? path : "";
    ex->request.uri = base() + ex->request.path;
    SoupMessageHeadersIter it;
    soup_message_headers_iter_init(&it, in);
    const char* name;
    const char* value;
    while (soup_message_headers_iter_next(&it, &name, &value)) ex->request.headers.push_back({ascii::lower(name), value});

    // The message's handlers keep the exchange until it is released: once
    // its answer is complete, or the client has gone.
    auto hold = [](std::shared_ptr<LoopbackExchange> e) { return new std::shared_ptr<LoopbackExchange>(std::move(e)); };
    auto drop = [](gpointer p, GClosure*) { delete static_cast<std::shared_ptr<LoopbackExchange>*>(p); };
    ex->finished_handler = g_signal_connect_data(
        msg, "finished", G_CALLBACK(+[](SoupServerMessage*, gpointer p) {
          // The copy keeps the exchange alive through release(), which disconnects the very
          // handler that holds the other pointer.
          std::shared_ptr<LoopbackExchange> e = *static_cast<std::shared_ptr<LoopbackExchange>*>(p);
          e->finished = true;
          release(e);
        }),
        hold(ex), drop, GConnectFlags(0));
    // The next piece is asked once the last one is on its way: no more than
    // one piece of a video is held here at a time.
    ex->chunk_handler = g_signal_connect_data(
        msg, "wrote-chunk", G_CALLBACK(+[](SoupServerMessage*, gpointer p) {
          std::shared_ptr<LoopbackExchange> e = *static_cast<std::shared_ptr<LoopbackExchange>*>(p);
          e->door->ask_next(e);
        }),
        hold(ex), drop, GConnectFlags(0));
    // Without this libsoup would keep the chunks already written, and a long video would pile up
    // in memory.
    soup_message_body_set_accumulate(soup_server_message_get_response_body(msg), FALSE);
    // libsoup would otherwise send the response as soon as this handler returns, before there is
    // anything to send.
    soup_server_message_pause(msg);

    // The first piece: the client's own range, or the file's start.
    shell::SchemeRequest first = ex->request;
    // Only the copy gets the added range. ex->request stays as the client sent it, which is how
    // first_answer() later tells whether a range was asked for.
    if (!shell::find_header(first.headers, "range")) first.headers.push_back({"range", "bytes=0-"});
    ask(ex, std::move(first), &Impl::first_answer);
  }

  using Then = void (Impl::*)(const std::shared_ptr<LoopbackExchange>&, shell::ServedAsset);

  // Asks the page; its answer comes back to `then` on this thread.
  void ask(const std::shared_ptr<LoopbackExchange>& ex, shell::SchemeRequest piece, Then then) {
    ex->asking = true;
    // The responder can be called from another thread and after the door is gone, so it carries
    // its own context reference and shares of the mutex and the flag.
    auto responder = std::make_shared<shell::SchemeResponder>(
        [ex, then, ctx = g_main_context_ref(context), mu = live_mu, alive = live](shell::ServedAsset answer) mutable {
          struct Job {
            std::shared_ptr<LoopbackExchange> ex;
            Then then;
            shell::ServedAsset answer;
          };
          // The lock covers both the check and the queueing, so the destructor cannot clear the
          // flag between the two.
          std::lock_guard lock(*mu);
          if (*alive) {
            g_main_context_invoke_full(
                ctx, G_PRIORITY_DEFAULT,
                [](gpointer p) -> gboolean {
                  auto* job = static_cast<Job*>(p);
                  job->ex->asking = false;
                  (job->ex->door->*(job->then))(job->ex, std::move(job->answer));
                  return G_SOURCE_REMOVE;
                },
                new Job{ex, then, std::move(answer)}, [](gpointer p) { delete static_cast<Job*>(p); });
          }
          // A responder is good for one answer: its reference to the context is given up here.
          g_main_context_unref(ctx);
          ctx = nullptr;
        });
    handler(std::move(piece), std::move(responder));
  }

  static void release(const std::shared_ptr<LoopbackExchange>& ex) {
    SoupServerMessage* m = ex->msg.get();
    // The ids are cleared before disconnecting, so a second call for the same exchange does
    // nothing.
    gulong finished = std::exchange(ex->finished_handler, 0), chunk = std::exchange(ex->chunk_handler, 0);
    if (finished) g_signal_handler_disconnect(m, finished);
    if (chunk) g_signal_handler_disconnect(m, chunk);
  }

  void first_answer(const std::shared_ptr<LoopbackExchange>& ex, shell::ServedAsset answer) {
    SoupServerMessage* m = ex->msg.get();
    // The client left while the handler was being asked; there is nobody to answer.
    if (ex->finished) return release(ex);
    const bool head = ex->request.method == "HEAD";
    const std::string* client_range = shell::find_header(ex->request.headers, "range");
    // Only a 206 with a readable Content-Range is streamed in pieces. Any other answer is sent as
    // it is, in one body.
    auto cr = answer.status == 206 ? content_range(answer.headers) : std::nullopt;
    uint16_t status = answer.status;
    uint64_t length = answer.body.size();
    if (cr) {
      // The whole of what the client asked is answered, piece by piece: a
      // player takes the length of the first answer for the file's.
      ex->next = cr->first;
      // A client asking "bytes=0-" of a 10000000 byte file may get 0-2097151 first: next is 0, end
      // is 10000000, and the length announced is 10000000. For "bytes=100-199" the end becomes
      // 200.
      ex->end = cr->total;
      if (client_range)
        if (auto last = asked_last(*client_range)) ex->end = std::min(cr->total, *last + 1);
      // The body must hold exactly the bytes it claims, up to the client's end; in the example
      // above that is 2097152. Nothing has been sent yet, so a mismatch can still be answered with
      // 500. A HEAD answer is not checked, since it needs no body.
      if (!head && answer.body.size() != std::min(cr->last + 1, ex->end) - cr->first) {
        release(ex);
        answer_plain(m, 500);
        soup_server_message_unpause(m);
        return;
      }
      length = ex->end - ex->next;
      // The handler's value describes its first piece only; the one added below names the whole
      // range being sent, such as "bytes 0-9999999/10000000".
      drop_header(answer.headers, "content-range");
      if (client_range) {
        answer.headers.push_back({"content-range", "bytes " + std::to_string(ex->next) + "-" + std::to_string(ex->end - 1) +
                                                       "/" + std::to_string(cr->total)});
      } else {
        // The range was added by take(), not by the client, so the client gets a plain 200 without
        // Content-Range.
        status = 200;
      }
    } else if (!client_range && answer.status == 416) {
      // An empty file asked without a range: nothing to send, and that is all of it.
      status = 200;
      length = 0;
      drop_header(answer.headers, "content-range");
      answer.body.clear();
    } else if (head) {
      // With HEAD the body size says nothing about the file, so the length comes from the
      // handler's own header; an unreadable number counts as 0.
      if (const std::string* n = shell::find_header(answer.headers, "content-length")) length = digits(*n).value_or(0);
    }
    // For a streamed answer this header may give the length of one piece, so the computed length
    // replaces it.
    drop_header(answer.headers, "content-length");
    soup_server_message_set_status(m, status, nullptr);
    SoupMessageHeaders* out = soup_server_message_get_response_headers(m);
    for (const auto& h : answer.headers) soup_message_headers_append(out, h.name.c_str(), h.value.c_str());
    soup_message_headers_set_content_length(out, static_cast<goffset>(length));
    // A HEAD answer ends here even when its range was readable: its headers describe the full
    // answer but no body follows.
    if (head || !cr) {
      SoupMessageBody* body = soup_server_message_get_response_body(m);
      if (!head && !answer.body.empty()) {
        GBytes* b = take_bytes(std::move(answer.body));
        soup_message_body_append_bytes(body, b);
        g_bytes_unref(b);
      }
      soup_message_body_complete(body);
      release(ex);
      soup_server_message_unpause(m);
      return;
    }
    append(ex, std::move(answer.body));
  }

  void append(const std::shared_ptr<LoopbackExchange>& ex, std::vector<uint8_t> bytes) {
    SoupServerMessage* m = ex->msg.get();
    SoupMessageBody* body = soup_server_message_get_response_body(m);
    // Counted before the bytes are moved away below, after which the vector's size could no longer
    // be relied on.
    ex->next += bytes.size();
    if (!bytes.empty()) {
      GBytes* b = take_bytes(std::move(bytes));
      soup_message_body_append_bytes(body, b);
      g_bytes_unref(b);
    }
    // At the end the body is completed and the handlers go. Before it, the body stays open and the
    // chunk's "wrote-chunk" signal leads to ask_next().
    if (ex->next >= ex->end) {
      soup_message_body_complete(body);
      release(ex);
    }
    soup_server_message_unpause(m);
  }

  void ask_next(const std::shared_ptr<LoopbackExchange>& ex) {
    // Nothing more is asked when the client has gone, a piece is already awaited or the last byte
    // has been handed over.
    if (ex->finished || ex->asking || ex->next >= ex->end) return;
    // Holds the message until append() resumes it with the next piece.
    soup_server_message_pause(ex->msg.get());
    shell::SchemeRequest piece = ex->request;
    drop_header(piece.headers, "range");
    // The last byte of a range is inclusive, hence the - 1: with next at 2097152 and end at
    // 10000000 the piece is "bytes=2097152-4194303", and from 9000000 on it stops at 9999999.
    uint64_t last = std::min(ex->end, ex->next + kPiece) - 1;
    piece.headers.push_back({"range", "bytes=" + std::to_string(ex->next) + "-" + std::to_string(last)});
    ask(ex, std::move(piece), &Impl::next_answer);
  }

  void next_answer(const std::shared_ptr<LoopbackExchange>& ex, shell::ServedAsset answer) {
    if (ex->finished) return release(ex);
    auto cr = answer.status == 206 ? content_range(answer.headers) : std::nullopt;
    // The piece must start where the last one stopped, match its own range and stay within the
    // announced length. One shorter than asked is accepted, and the next request goes on from its
    // end. An empty one is refused because it would make no progress.
    if (!cr || cr->first != ex->next || answer.body.empty() || answer.body.size() != cr->last - cr->first + 1 ||
        ex->next + answer.body.size() > ex->end) {
      // The status is sent already: the client sees the answer cut short
      // (its length is not met) and may ask again from where it stopped.
      release(ex);
      if (GSocket* sock = soup_server_message_get_socket(ex->msg.get())) g_socket_shutdown(sock, TRUE, TRUE, nullptr);
      soup_server_message_unpause(ex->msg.get());
      return;
    }
    append(ex, std::move(answer.body));
  }
};

ferngrove::support::Result<std::unique_ptr<MediaLoopback>> MediaLoopback::start(Handler handler) {
  auto impl = std::make_unique<Impl>();
  impl->handler = std::move(handler);
  // Carries the outcome of listening from the new thread: an empty string for success, otherwise
  // the reason. start() waits for it before it looks at the port.
  std::promise<std::string> listening;
  auto ready = listening.get_future();
  Impl* raw = impl.get();
  try {
    impl->thread = std::thread([raw, &listening] {
      pthread_setname_np(pthread_self(), "fgmedia-http");
      // The server attaches its sources to the thread's default context, so this has to come
      // before the server is created. The pop at the end of the thread matches it.
      g_main_context_push_thread_default(raw->context);
      SoupServer* server = soup_server_new(nullptr, nullptr);
      soup_server_add_handler(server, nullptr, &Impl::on_request, raw, nullptr);
      GError* error = nullptr;
      // Port 0 lets the system choose a free port, which is read back from the server's address
      // below.
      if (!soup_server_listen_local(server, 0, SOUP_SERVER_LISTEN_IPV4_ONLY, &error)) {
        g_object_unref(server);
        g_main_context_pop_thread_default(raw->context);
        listening.set_value(glib::take_message(error));
        return;
      }
      GSList* uris = soup_server_get_uris(server);
      if (uris != nullptr) raw->port = static_cast<uint16_t>(g_uri_get_port(static_cast<GUri*>(uris->data)));
      g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
      listening.set_value(raw->port == 0 ? "no port" : "");
      g_main_loop_run(raw->loop);
      soup_server_disconnect(server);
      g_object_unref(server);
      // Answers queued before the stop still run, so no message is left held.
      while (g_main_context_iteration(raw->context, FALSE)) {
      }
      g_main_context_pop_thread_default(raw->context);
    });
  } catch (const std::system_error& e) {
    return ferngrove::support::err(std::string("media loopback thread: ") + e.what());
  }
  std::string failure = ready.get();
  if (!failure.empty()) {
    impl->thread.join();
    return ferngrove::support::err("media loopback: " + failure);
  }
  return std::unique_ptr<MediaLoopback>(new MediaLoopback(std::move(impl)));
}

MediaLoopback::MediaLoopback(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

MediaLoopback::~MediaLoopback() {
  {
    // Waits for an answer that is just being queued. Those that come later find the flag cleared
    // and are dropped.
    std::lock_guard lock(*impl_->live_mu);
    *impl_->live = false;
  }
  // Quitting goes through the loop's context so that it runs inside the loop. A direct call could
  // come before g_main_loop_run has begun and be lost.
  g_main_context_invoke(
      impl_->context, [](gpointer loop) -> gboolean {
        g_main_loop_quit(static_cast<GMainLoop*>(loop));
        return G_SOURCE_REMOVE;
      },
      impl_->loop);
  // The thread uses the Impl until it ends, so it is joined before impl_ is destroyed along with
  // this object.
  if (impl_->thread.joinable()) impl_->thread.join();
}

uint16_t MediaLoopback::port() const { return impl_->port; }
std::string MediaLoopback::base() const { return impl_->base(); }

}  // namespace ferngrove_lib
