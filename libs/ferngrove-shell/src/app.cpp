/*
 * Runs the application's GTK windows and WebKit views on one event loop and carries calls and
 * events between pages and native handlers. Builder collects the hooks, plug-ins and schemes; its
 * run makes a GtkHost, which sets up the web context, opens the windows and loops until the last
 * one closes or exit is called. A page's call comes in as a script message or a POST, passes
 * through dispatch, and its Resolver posts the reply back to the loop. Views belong to the loop's
 * thread: other threads reach them by posting jobs, while the labels have a lock.
 */
#include "ferngrove/shell/app.hpp"

#include <gtk/gtk.h>
#include <jsc/jsc.h>
#include <sys/random.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <deque>
#include <future>
#include <optional>
#include <set>
#include <thread>

#include "ferngrove/shell/api_scripts.hpp"
#include "ferngrove/shell/paths.hpp"
#include "ferngrove/shell/single_instance.hpp"
#include "ferngrove/shell/testing.hpp"
#include "ferngrove/support/ascii.hpp"
#include "ferngrove/support/url.hpp"
#include "body_stream.hpp"
#include "automation.hpp"

namespace ferngrove::shell {

namespace json = support::json;
namespace ascii = support::ascii;

namespace {

// Events queued for a page that does not listen yet; the oldest go first
// once a page never listens.
constexpr size_t kMaxQueuedEvents = 1024;

// Memory that GLib allocated has to go back through g_free, not delete.
template <class T>
struct GFree {
  void operator()(T* p) const { g_free(p); }
};
using GStr = std::unique_ptr<char, GFree<char>>;

// Gives back one reference, so GRef may only hold a reference the caller owns; wrapping a borrowed
// pointer would drop somebody else's.
struct GObjectUnref {
  void operator()(gpointer p) const { if (p) g_object_unref(p); }
};
template <class T>
using GRef = std::unique_ptr<T, GObjectUnref>;

// Names are put in lower case so that handlers can compare them directly. A header that occurs
// twice gives two entries, in the order received.
Headers request_headers(WebKitURISchemeRequest* request) {
  Headers out;
  SoupMessageHeaders* h = webkit_uri_scheme_request_get_http_headers(request);
  if (!h) return out;
  SoupMessageHeadersIter it;
  soup_message_headers_iter_init(&it, h);
  const char* name;
  const char* value;
  while (soup_message_headers_iter_next(&it, &name, &value)) out.push_back({ascii::lower(name), value});
  return out;
}

void finish_request(WebKitURISchemeRequest* request, ServedAsset answer) {
  // The size has to be read before the next line moves the body into the stream. The response
  // takes its own reference to the stream, so the one held here can go at the end of the function.
  gsize size = answer.body.size();
  GRef<GInputStream> stream(body_stream_new(std::move(answer.body)));
  GRef<WebKitURISchemeResponse> response(webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(size)));
  webkit_uri_scheme_response_set_status(response.get(), answer.status, nullptr);
  if (!answer.mime_type.empty()) webkit_uri_scheme_response_set_content_type(response.get(), answer.mime_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const Header& h : answer.headers) soup_message_headers_append(headers, h.name.c_str(), h.value.c_str());
  // Scripts read the type from the headers (WebAssembly's streaming compile
  // refuses a response without "application/wasm" there).
  if (!answer.mime_type.empty() && !soup_message_headers_get_one(headers, "Content-Type"))
    soup_message_headers_replace(headers, "Content-Type", answer.mime_type.c_str());
  // The response takes over the headers, so they are not freed here.
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

// Documents of the application's own origin: the only ones that get the
// bridge and whose calls are taken.
bool is_app_uri(std::string_view uri) {
  return uri.size() > kAppOrigin.size() && uri.substr(0, kAppOrigin.size()) == kAppOrigin &&
         uri[kAppOrigin.size()] == '/';
}

// Where a link away from the application may go: the desktop's handler
// for the web and mail, nothing else.
bool leaves_for_desktop(std::string_view uri) {
  // The address is parsed and not compared by prefix; one that does not parse goes nowhere.
  auto url = support::url::parse(uri);
  return url.ok() && (url->scheme() == "http" || url->scheme() == "https" || url->scheme() == "mailto");
}

// A failure only shows on stderr. The caller gets no result, and the window keeps its page either
// way.
void open_on_desktop(const std::string& uri) {
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) {
    std::fprintf(stderr, "cannot open %s: %s\n", uri.c_str(), error ? error->message : "no handler");
    if (error) g_error_free(error);
  }
}

// The result includes its quotes and serves two uses: as a JSON text behind the "0" of a refusal,
// and as a string literal in the script that evaluate_event builds.
std::string js_string(std::string_view s) {
  std::string out;
  json::write_string(out, s);
  // U+2028 and U+2029 are valid in JSON strings and, since ES2019, in
  // script string literals too; nothing further to escape.
  return out;
}

// A webview's bytes-call key: 128 random bits as lower-case hex.
std::string random_key() {
  uint8_t raw[16];
  size_t got = 0;
  // getrandom may deliver fewer bytes than asked for or be interrupted by a signal. got moves on
  // only by what arrived, so the next round asks for just the rest.
  while (got < sizeof raw) {
    ssize_t n = getrandom(raw + got, sizeof raw - got, 0);
    if (n > 0) got += static_cast<size_t>(n);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (uint8_t b : raw) {
    // The high half comes first: a byte of 0x3c gives "3c", and the 16 bytes together give 32
    // characters.
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 15]);
  }
  return out;
}

// The bridge's encodeURIComponent undone; nullopt for a broken escape.
std::optional<std::string> percent_decoded(std::string_view s) {
  using ascii::hex_value;
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out.push_back(s[i]);
      continue;
    }
    // Both digits must lie inside the text. In "a%2" the sign is at 1 and 1 + 2 reaches the size
    // of 3, so the text is refused; "a%20" passes and gives 2 * 16 + 0 = 32, a space. A plus sign
    // stays a plus, since encodeURIComponent writes a space as "%20".
    if (i + 2 >= s.size() || hex_value(s[i + 1]) < 0 || hex_value(s[i + 2]) < 0) return std::nullopt;
    out.push_back(static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2])));
    i += 2;
  }
  return out;
}

// The differences are gathered over the whole length instead of stopping at the first one, so the
// time taken does not show how many leading characters were right. The early return tells only the
// length, which is the same for each key of random_key.
bool same_key(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

// The whole request body. WebKit hands an in-memory stream for the
// ArrayBuffer bodies the bridge sends: its size is known up front, so the
// bytes are copied once, straight into the call's buffer.
std::vector<uint8_t> read_body(GInputStream* stream) {
  std::vector<uint8_t> out;
  if (!stream) return out;
  // Seeking to the end gives the size. A stream that cannot do this skips the block and is read
  // wholly by the chunk loop below.
  if (G_IS_SEEKABLE(stream) && g_seekable_can_seek(G_SEEKABLE(stream)) &&
      g_seekable_seek(G_SEEKABLE(stream), 0, G_SEEK_END, nullptr, nullptr)) {
    goffset size = g_seekable_tell(G_SEEKABLE(stream));
    // Back to the start, or the read would begin at the end and find nothing.
    g_seekable_seek(G_SEEKABLE(stream), 0, G_SEEK_SET, nullptr, nullptr);
    out.resize(static_cast<size_t>(size));
    gsize got = 0;
    g_input_stream_read_all(stream, out.data(), out.size(), &got, nullptr, nullptr);
    // Cut to what was really read, so no zero bytes from the resize are left at the end of the
    // body.
    out.resize(got);
  }
  // After a complete read above, the first read here returns 0 and the loop ends at once. A
  // negative n, an error, also ends it with the bytes read so far.
  uint8_t chunk[64 * 1024];
  for (;;) {
    gssize n = g_input_stream_read(stream, chunk, sizeof chunk, nullptr, nullptr);
    if (n <= 0) break;
    out.insert(out.end(), chunk, chunk + n);
  }
  return out;
}

// A missing property, one that is not a text and an empty text all come back as an empty string. A
// caller that must tell the last from the others passes present, which is true only for a text.
std::string string_property(JSCValue* obj, const char* name, bool* present = nullptr) {
  GRef<JSCValue> v(jsc_value_object_get_property(obj, name));
  if (present) *present = v && jsc_value_is_string(v.get());
  if (!v || !jsc_value_is_string(v.get())) return {};
  GStr s(jsc_value_to_string(v.get()));
  return s ? std::string(s.get()) : std::string();
}

}  // namespace

// ---------------------------------------------------------------------------

class GtkHost final : public AppHandle {
 public:
  // One window with its webview. Signal handlers get the View's address as their data, so it lives
  // in a unique_ptr and stays put when views_ grows. It owns one reference to ucm, which
  // destroyed() gives back; window and view are plain pointers to widgets that GTK keeps alive.
  struct View {
    GtkHost* host = nullptr;
    std::string label;
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    WebKitUserContentManager* ucm = nullptr;
    std::string bytes_key;  // what the bridge's bytes calls carry
    // Whether the document now shown is of the app origin. Set when it
    // commits: until then the view's address is already the next one while
    // the old document still runs and can call.
    bool app_document = false;
    // The event names the current document has asked for; a newly committed document starts with
    // none.
    std::set<std::string, std::less<>> listening;
    // Not emptied when a new document commits, so events that came before the page was ready still
    // reach it once it listens.
    std::deque<std::pair<std::string, std::string>> queued;  // event, payload JSON
  };

  // The base class reads the identifier before config is moved into config_, since bases are
  // initialised before members.
  GtkHost(Builder& builder, RunConfig config)
      : AppHandle(config.identifier, builder.states_), builder_(builder), config_(std::move(config)) {}

  // Windows still open when the loop ends go without window events: the
  // application is ending, not closing them one by one.
  ~GtkHost() override {
    *alive_ = false;
    // destroyed() sees this flag and sends no Destroyed event. Destroying a window below runs
    // on_destroy, which takes its view out of views_, and that is what brings the loop to its end.
    tearing_down_ = true;
    while (!views_.empty()) gtk_widget_destroy(views_.back()->window);
    // Null when run() failed before it made them, for example without a display.
    if (context_) g_object_unref(context_);
    if (loop_) g_main_loop_unref(loop_);
  }

  // The order matters: the context comes before setup, because a window that setup creates is
  // built on it, and setup comes before the configured windows, so their pages find its work done.
  // On an early error the destructor closes the windows opened so far.
  support::Status<> run() {
    if (!gtk_init_check(nullptr, nullptr)) return support::err("failed to initialise gtk: cannot open display");
    FG_CHECK(make_context());
    loop_ = g_main_loop_new(nullptr, FALSE);
    if (builder_.setup_) FG_CHECK(builder_.setup_(*this));
    // Links handed over by later starts go to the deep-link subscription
    // that setup made.
    if (config_.instance) config_.instance->serve(*this);
    for (const WindowOptions& w : config_.windows) {
      if (automated_) {  // made when the driver asks for a window
        awaiting_driver_.push_back(w);
        continue;
      }
      auto st = create_on_main(w);
      if (!st.ok()) return st;
    }
    // With no window open there is nothing whose closing would end the loop, so run returns at
    // once. An automated run enters the loop without windows, as the driver asks for them later.
    if (!views_.empty() || automated_) g_main_loop_run(loop_);
    return support::ok_unit;
  }

  // For the loop's thread only, as views_ has no lock. The pointer is good until the window is
  // destroyed, so jobs look the label up again instead of keeping a View.
  View* find_view(std::string_view label) {
    for (auto& v : views_)
      if (v->label == label) return v.get();
    return nullptr;
  }

  // AppHandle -------------------------------------------------------------
  support::Status<> emit_to(std::string_view label, std::string_view event, const Json& payload) override {
    // Checked against the locked labels, so a caller on any thread learns of an unknown window at
    // once. The window can still close before the job runs; the job then finds no view and the
    // event is dropped.
    if (!has_window(label)) return support::err("window '" + std::string(label) + "' not found");
    // Written out before posting, since the payload is only a reference that the job could
    // outlive.
    std::string text = json::write(payload);
    run_on_main([this, alive = std::weak_ptr<bool>(alive_), label = std::string(label), event = std::string(event),
                 text = std::move(text)]() mutable {
      // The job may run after the host has gone. The destructor sets the flag to false first and
      // later frees it, and this line covers both states before this is used.
      if (alive.expired() || !*alive.lock()) return;
      if (View* v = find_view(label)) deliver(*v, event, std::move(text));
    });
    return support::ok_unit;
  }

  void emit_all(std::string_view event, const Json& payload) override {
    std::string text = json::write(payload);
    run_on_main([this, alive = std::weak_ptr<bool>(alive_), event = std::string(event), text = std::move(text)] {
      if (alive.expired() || !*alive.lock()) return;
      // The views are those open when the job runs, not when emit_all was called. Each one gets
      // its own copy of the text, because deliver may keep it in a queue.
      for (auto& v : views_) deliver(*v, event, text);
    });
  }

  std::vector<std::string> window_labels() override {
    // The labels are kept apart from views_ so that this can be answered on any thread without
    // waiting for the loop.
    std::lock_guard lock(labels_mu_);
    return labels_;
  }

  bool has_window(std::string_view label) override {
    std::lock_guard lock(labels_mu_);
    for (const auto& l : labels_)
      if (l == label) return true;
    return false;
  }

  support::Status<> create_window(const WindowOptions& options) override {
    return on_main_sync([&] { return create_on_main(options); });
  }

  support::Result<bool> is_focused(std::string_view label) override {
    return with_window<bool>(label, [](View& v) -> support::Result<bool> {
      return static_cast<bool>(gtk_window_is_active(GTK_WINDOW(v.window)));
    });
  }

  support::Result<PhysicalPosition> outer_position(std::string_view label) override {
    return with_window<PhysicalPosition>(label, [](View& v) -> support::Result<PhysicalPosition> {
      gint x = 0, y = 0;
      gtk_window_get_position(GTK_WINDOW(v.window), &x, &y);
      int scale = gtk_widget_get_scale_factor(v.window);
      // GTK reports the position in logical pixels: at a scale of 2, a window at 100, 50 is at
      // 200, 100 in physical ones.
      return PhysicalPosition{x * scale, y * scale};
    });
  }

  support::Result<double> scale_factor(std::string_view label) override {
    return with_window<double>(label, [](View& v) -> support::Result<double> {
      return static_cast<double>(gtk_widget_get_scale_factor(v.window));
    });
  }

  support::Status<> unminimize(std::string_view label) override {
    return with_window<support::Unit>(label, [](View& v) -> support::Status<> {
      gtk_window_deiconify(GTK_WINDOW(v.window));
      return support::ok_unit;
    });
  }

  support::Status<> set_focus(std::string_view label) override {
    return with_window<support::Unit>(label, [](View& v) -> support::Status<> {
      gtk_window_present(GTK_WINDOW(v.window));
      return support::ok_unit;
    });
  }

  void exit() override {
    // Only stops the loop. run() then returns, and the destructor closes the remaining windows
    // without window events.
    run_on_main([this, alive = std::weak_ptr<bool>(alive_)] {
      if (alive.expired() || !*alive.lock()) return;
      if (loop_) g_main_loop_quit(loop_);
    });
  }

 private:
  // Runs f on the loop's thread and waits for its result. On that thread f is called directly,
  // because waiting there for a job of the same loop would never end. The wait also keeps alive
  // what f and the job capture by reference. From another thread the call returns only once the
  // loop has run the job.
  template <class F>
  auto on_main_sync(F&& f) -> decltype(f()) {
    if (on_main_thread()) return f();
    using R = decltype(f());
    std::promise<R> done;
    auto fut = done.get_future();
    run_on_main([&] { done.set_value(f()); });
    return fut.get();
  }

  // The lookup and the use happen in the same job, so the window cannot close between them.
  template <class T, class F>
  support::Result<T> with_window(std::string_view label, F&& f) {
    return on_main_sync([&]() -> support::Result<T> {
      View* v = find_view(label);
      if (!v) return support::err("window '" + std::string(label) + "' not found");
      return f(*v);
    });
  }

  support::Status<> make_context() {
    FG_TRY(auto data, app_data_dir());
    FG_TRY(auto cache, app_cache_dir());
    WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
        "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
    context_ = webkit_web_context_new_with_website_data_manager(manager);
    // The context holds its own reference to the manager, so the one from its creation is dropped.
    g_object_unref(manager);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
    std::string app(kAppScheme);
    // Pages of a secure scheme count as a secure context, and a CORS-enabled scheme can take
    // requests from other origins. This and the handler have to be set before the first page
    // loads.
    webkit_security_manager_register_uri_scheme_as_secure(security, app.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, app.c_str());
    webkit_web_context_register_uri_scheme(context_, app.c_str(), &GtkHost::on_app_request, this, nullptr);
    if (automated_) automation::allow(context_, [this] { return driven_window(); });
    for (auto& [scheme, handler] : builder_.schemes_) {
      webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
      webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
      // The entry points at the handler inside builder_.schemes_, so that list must not change
      // while the host runs. WebKit deletes the entry through the function passed last.
      auto* entry = new std::pair<GtkHost*, AsyncSchemeHandler*>(this, &handler);
      webkit_web_context_register_uri_scheme(
          context_, scheme.c_str(), &GtkHost::on_async_request, entry,
          [](gpointer p) { delete static_cast<std::pair<GtkHost*, AsyncSchemeHandler*>*>(p); });
    }
    return support::ok_unit;
  }

  // A window for a WebDriver session: the start-up windows first, in order,
  // then plain ones.
  WebKitWebView* driven_window() {
    WindowOptions o;
    if (!awaiting_driver_.empty()) {
      o = awaiting_driver_.front();
      awaiting_driver_.pop_front();
    } else {
      o.label = "automation-" + std::to_string(views_.size());
      o.title = "ferngrove";
    }
    if (!create_on_main(o, true).ok()) return nullptr;
    // create_on_main has just added this label on the same thread, so the lookup finds it.
    return find_view(o.label)->view;
  }

  // Builds a window and starts its page. The message handler, scripts and signals are all in place
  // before the load begins, so the document finds its bridge ready. A label already in use is
  // refused before anything is made, so there is nothing to undo. Runs on the loop's thread.
  support::Status<> create_on_main(const WindowOptions& o, bool driven = false) {
    if (find_view(o.label)) return support::err("a webview with label `" + o.label + "` already exists");
    auto v = std::make_unique<View>();
    v->host = this;
    v->label = o.label;
    v->ucm = webkit_user_content_manager_new();
    // These are copied because the C functions need a terminated text, which a string_view does
    // not promise. kBridge looks the handler up under the literal name fgipc, so kIpcHandler has
    // to match it.
    std::string world(kBridgeWorld), handler(kIpcHandler);
    // Registered for the bridge's world only, so scripts of the page's own world do not see the
    // handler and have to go through the relay.
    webkit_user_content_manager_register_script_message_handler_with_reply(v->ucm, handler.c_str(), world.c_str());
    // Has to come before bridge_script, which writes the key into the relay's text.
    v->bytes_key = random_key();
    // No script of ours enters a document of another origin: without the
    // relay, nothing there can reach the message handler.
    const std::string app_pattern = std::string(kAppOrigin) + "/*";
    const char* const app_pages[] = {app_pattern.c_str(), nullptr};
    std::string bridge(bridge_script(v->bytes_key));
    WebKitUserScript* s = webkit_user_script_new_for_world(bridge.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                           WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world.c_str(),
                                                           app_pages, nullptr);
    webkit_user_content_manager_add_script(v->ucm, s);
    webkit_user_script_unref(s);
    for (std::string_view text : config_.page_scripts) {
      std::string t(text);
      WebKitUserScript* p = webkit_user_script_new(t.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, app_pages, nullptr);
      // The manager takes its own reference to the script, so ours goes right after. Scripts are
      // added in the order of page_scripts, which the plug-in scripts depend on.
      webkit_user_content_manager_add_script(v->ucm, p);
      webkit_user_script_unref(p);
    }
    std::string signal = "script-message-with-reply-received::" + handler;
    g_signal_connect(v->ucm, signal.c_str(), G_CALLBACK(&GtkHost::on_script_message), v.get());

    // These properties can only be given at construction, so the view is made with g_object_new
    // and not changed afterwards.
    v->view = WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager", v->ucm,
                     "is-controlled-by-automation", static_cast<gboolean>(driven), nullptr));
    v->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(v->window), o.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(v->window), static_cast<int>(o.width), static_cast<int>(o.height));
    if (o.min_width || o.min_height) {
      GdkGeometry g{};
      // A missing limit becomes 0, which restricts nothing: a min_width of 400 alone gives 400 by
      // 0.
      g.min_width = static_cast<int>(o.min_width.value_or(0));
      g.min_height = static_cast<int>(o.min_height.value_or(0));
      gtk_window_set_geometry_hints(GTK_WINDOW(v->window), nullptr, &g, GDK_HINT_MIN_SIZE);
    }
    if (o.position) gtk_window_move(GTK_WINDOW(v->window), static_cast<int>(o.position->x), static_cast<int>(o.position->y));
    gtk_container_add(GTK_CONTAINER(v->window), GTK_WIDGET(v->view));
    // Without drag and drop the view stops being a drop target, so WebKit sees no drops and a file
    // let go over the window does not reach the page.
    if (!o.drag_drop) gtk_drag_dest_unset(GTK_WIDGET(v->view));
    g_signal_connect(v->window, "destroy", G_CALLBACK(&GtkHost::on_destroy), v.get());
    g_signal_connect(v->window, "focus-in-event", G_CALLBACK(&GtkHost::on_focus_in), v.get());
    g_signal_connect(v->window, "focus-out-event", G_CALLBACK(&GtkHost::on_focus_out), v.get());
    g_signal_connect(v->view, "load-changed", G_CALLBACK(&GtkHost::on_load_changed), v.get());
    // The handlers connected with a null pointer use no View, so they can stay connected after it
    // is freed. Those that get v.get() are disconnected in destroyed().
    g_signal_connect(v->view, "decide-policy", G_CALLBACK(&GtkHost::on_decide_policy), nullptr);
    g_signal_connect(v->view, "load-failed", G_CALLBACK(&GtkHost::on_load_failed), nullptr);
    // WebKit's own menu offers Back, Forward, Stop and Reload: browser
    // controls with no place in the application. The automation copy keeps
    // it for the driver.
    if (!automated_) g_signal_connect(v->view, "context-menu", G_CALLBACK(&GtkHost::on_context_menu), nullptr);

    // The window's url is taken as relative to the origin: "index.html" becomes the origin
    // followed by "/index.html", and an empty one loads the root.
    std::string uri = std::string(kAppOrigin) + "/" + o.url;
    webkit_web_view_load_uri(v->view, uri.c_str());
    {
      // The label becomes visible to other threads a moment before the view is in views_. That
      // does no harm: such a thread can only post a job, and it runs after this one.
      std::lock_guard lock(labels_mu_);
      labels_.push_back(o.label);
    }
    // v is empty after the move below, while the View keeps its address.
    View* raw = v.get();
    views_.push_back(std::move(v));
    gtk_widget_show_all(raw->window);
    if (o.focused) gtk_window_present(GTK_WINDOW(raw->window));
    return support::ok_unit;
  }

  // Sends the event at once or keeps it until the page listens. Without the queue, an event
  // emitted while the page still loads would be lost, as kCore has no handler for it yet.
  void deliver(View& v, const std::string& event, std::string payload) {
    if (v.listening.count(event)) {
      evaluate_event(v, event, payload);
      return;
    }
    if (v.queued.size() >= kMaxQueuedEvents) v.queued.pop_front();
    v.queued.emplace_back(event, std::move(payload));
  }

  void evaluate_event(View& v, const std::string& event, const std::string& payload) {
    // The payload is already JSON and is quoted once more, so it crosses as a text: {"a":1} goes
    // as "{\"a\":1}", and kCore parses it back on the page's side.
    std::string script = "window.__fgBridgeEmit(" + js_string(event) + "," + js_string(payload) + ")";
    std::string world(kBridgeWorld);
    webkit_web_view_evaluate_javascript(v.view, script.c_str(), static_cast<gssize>(script.size()), world.c_str(),
                                        nullptr, nullptr, nullptr, nullptr);
  }

  // Sends the waiting events of this name in the order they came and keeps the others in theirs.
  // From a queue of a, b, a, listening to a sends both of its events and leaves b. A repeated
  // request finds nothing of that name queued, so nothing is sent twice.
  void start_listening(View& v, const std::string& event) {
    v.listening.insert(event);
    std::deque<std::pair<std::string, std::string>> keep;
    for (auto& [name, payload] : v.queued) {
      if (name == event)
        evaluate_event(v, name, payload);
      else
        keep.emplace_back(std::move(name), std::move(payload));
    }
    v.queued.swap(keep);
  }

  // Only the application's own documents call: the one shown now, not the
  // view's address (see View::app_document).
  static bool page_origin_ok(const View& v) { return v.app_document; }

  static void reply_text(WebKitScriptMessageReply* reply, JSCContext* ctx, const std::string& text) {
    GRef<JSCValue> v(jsc_value_new_string(ctx, text.c_str()));
    webkit_script_message_reply_return_value(reply, v.get());
  }

  static gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                    gpointer data) {
    auto* v = static_cast<View*>(data);
    v->host->handle_message(*v, value, reply);
    // TRUE tells WebKit that the message is taken; the reply itself may come later.
    return TRUE;
  }

  // Handles the two kinds of message the relay posts: a text is a call, an object is a listen
  // request. Replies are one status digit and JSON, "1" for success and "0" for failure, which the
  // relay passes on with the call's id.
  void handle_message(View& v, JSCValue* value, WebKitScriptMessageReply* reply) {
    JSCContext* ctx = jsc_value_get_context(value);
    // Only the application's own pages reach the native side.
    if (!page_origin_ok(v) || !(jsc_value_is_object(value) || jsc_value_is_string(value))) {
      reply_text(reply, ctx, "0" + js_string("ipc is only available to the application's pages"));
      return;
    }
    InvokeRequest request;
    request.window_label = v.label;
    request.webview_label = v.label;
    if (!jsc_value_is_string(value)) {
      if (string_property(value, "kind") == "listen") start_listening(v, string_property(value, "event"));
      // Success with the JSON value null. It also answers an object of another kind, which has no
      // effect.
      reply_text(reply, ctx, "1null");
      return;
    }
    // A call: one JSON text [command, headers, args], read in one pass.
    GStr text(jsc_value_to_string(value));
    auto call = json::parse(text ? std::string_view(text.get()) : std::string_view());
    // Only the shape and the command are checked here. Headers that are not an object are ignored
    // by add_call_headers, and the arguments go to the handler as they are.
    if (!call.ok() || !call->is_array() || call->as_array().size() != 3 || !call->as_array()[0].is_string()) {
      std::string why = call.ok() ? std::string("not a call") : call.error();
      reply_text(reply, ctx, "0" + js_string("invalid IPC payload: " + why));
      return;
    }
    Json message = std::move(call).value();
    // parts refers into message, so message has to live until the arguments are moved out below.
    json::Array& parts = message.as_array();
    request.command = parts[0].as_string();
    add_call_headers(request, parts[1]);
    request.body.content = std::move(parts[2]);

    // The handler may answer long after this function has returned, so the reply and its context
    // are held until then. The posted job gives both references back, which is why it must run
    // just once for a call.
    webkit_script_message_reply_ref(reply);
    g_object_ref(ctx);
    std::string command = request.command;
    dispatch(std::move(request), std::make_shared<Resolver>(command, [reply, ctx](Outcome o) {
      std::string text = o.text(o.ok ? "1" : "0");
      // Posted, since a command may resolve on another thread while WebKit's objects belong to the
      // loop's.
      run_on_main([reply, ctx, text = std::move(text)] {
        reply_text(reply, ctx, text);
        webkit_script_message_reply_unref(reply);
        g_object_unref(ctx);
      });
    }));
  }

  // The call's own headers, a JSON object of texts; anything else adds none.
  static void add_call_headers(InvokeRequest& request, const Json& headers) {
    if (!headers.is_object()) return;
    for (const auto& [name, hv] : headers.as_object())
      if (hv.is_string()) request.headers.push_back({ascii::lower(name), hv.as_string()});
  }
  // The bytes call carries the headers as a JSON text. If it does not parse, the call goes on
  // without them.
  static void add_call_headers_text(InvokeRequest& request, std::string_view text) {
    auto headers = json::parse(text);
    if (headers.ok()) add_call_headers(request, *headers);
  }

  // Both kinds of call meet here. When an access check is set it comes before plug-ins and
  // handlers, and the scope it grants travels with the request. Commands starting with "plugin:"
  // go to the plug-ins only, the rest to the invoke handler.
  void dispatch(InvokeRequest request, const ResolverPtr& resolver) {
    // A copy, because the request is moved into the handler while the name is still needed for the
    // message about an unknown command.
    const std::string command = request.command;
    if (config_.access) {
      auto allowed = config_.access(request.command, request.window_label, request.webview_label);
      if (!allowed.ok()) return resolver->reject(Json(allowed.error()));
      request.scope = std::move(allowed->scope);
    }
    if (command.rfind("plugin:", 0) == 0) return plugin_command(command, request, resolver);
    // false means the handler does not know the command, and the rejection below is then the
    // call's answer. A handler that returns true has to see to the resolver itself.
    bool known = builder_.invoke_ && builder_.invoke_(*this, std::move(request), resolver);
    if (!known) resolver->reject(Json(command_not_found(command)));
  }

  // A bytes call: a POST of the bridge to the app origin carrying its
  // webview's key. Anything else on the app scheme is an asset request, and
  // its body is never read (a Blob body would crash WebKitGTK 2.50); only
  // the bridge, which always sends an ArrayBuffer, knows the key.
  bool take_bytes_call(WebKitURISchemeRequest* request) {
    // Returns false to have the request served as an asset, and true once it has been answered or
    // a command has taken it over.
    const char* path = webkit_uri_scheme_request_get_path(request);
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    if (!path || path != kIpcBytesPath || !method || std::string_view(method) != "POST") return false;
    // Keys belong to single webviews, so the request's own view is found first and the key
    // compared with that one. The key of another window does not pass.
    View* v = nullptr;
    WebKitWebView* wv = webkit_uri_scheme_request_get_web_view(request);
    for (auto& view : views_)
      if (view->view == wv) v = view.get();
    SoupMessageHeaders* h = webkit_uri_scheme_request_get_http_headers(request);
    std::string key(kIpcKeyHeader), cmd(kIpcCommandHeader), call(kIpcHeadersHeader);
    const char* given = h ? soup_message_headers_get_one(h, key.c_str()) : nullptr;
    if (!v || !given || !same_key(given, v->bytes_key)) return false;
    if (!page_origin_ok(*v)) {
      finish_reply(request, "0" + js_string("ipc is only available to the application's pages"));
      return true;
    }
    const char* cmd_text = soup_message_headers_get_one(h, cmd.c_str());
    const char* call_text = soup_message_headers_get_one(h, call.c_str());
    auto command = percent_decoded(cmd_text ? cmd_text : "");
    // A missing header is no error at this point: the command becomes an empty name, which
    // dispatch then treats like any other, and the call's headers become an empty object.
    auto headers = percent_decoded(call_text ? call_text : "{}");
    if (!command || !headers) {
      finish_reply(request, "0" + js_string("invalid IPC payload: a broken escape in the call's headers"));
      return true;
    }
    InvokeRequest call_request;
    call_request.window_label = v->label;
    call_request.webview_label = v->label;
    call_request.command = std::move(*command);
    // The body comes with a reference of its own, which GRef gives back. It is read in full here,
    // on the loop's thread, before the command starts.
    GRef<GInputStream> body(webkit_uri_scheme_request_get_http_body(request));
    call_request.body.content = read_body(body.get());
    add_call_headers_text(call_request, *headers);
    // on_app_request drops its reference as soon as this function returns, so the call needs one
    // of its own until the answer is out.
    g_object_ref(request);
    std::string name = call_request.command;
    dispatch(std::move(call_request), std::make_shared<Resolver>(name, [request](Outcome o) {
      std::string text = o.text(o.ok ? "1" : "0");
      run_on_main([request, text = std::move(text)] {
        finish_reply(request, text);
        g_object_unref(request);
      });
    }));
    return true;
  }

  static void finish_reply(WebKitURISchemeRequest* request, const std::string& text) {
    // The status is 200 for a refused call too. The relay reads only the text, whose first
    // character tells success from failure.
    ServedAsset answer{200, "text/plain", {{"cache-control", "no-store"}}, {}};
    answer.body.assign(text.begin(), text.end());
    finish_request(request, std::move(answer));
  }

  void plugin_command(const std::string& command, InvokeRequest& request, const ResolverPtr& resolver) {
    if (!call_plugin(builder_.plugins_, *this, request, resolver)) resolver->reject(Json(command_not_found(command)));
  }

  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    if (event != WEBKIT_LOAD_COMMITTED) return;
    // A new document has not listened to anything yet, and the one it
    // replaced wants nothing further of the plug-ins. A load that starts but
    // never commits (a download, a refused navigation) leaves the page as
    // it was.
    auto* v = static_cast<View*>(data);
    const char* uri = webkit_web_view_get_uri(v->view);
    // From here on page_origin_ok answers for the new document. A view without an address counts
    // as foreign.
    v->app_document = uri && is_app_uri(uri);
    v->listening.clear();
    v->host->page_gone(v->label);
  }

  // The window shows the application and nothing else. A link away from it
  // goes to the desktop's handler (as the front end sends its own clicks);
  // pages open no windows of their own. Whether a navigation is the main
  // frame's is known only once its answer arrives: frames may show what the
  // page's security policy lets them, the window itself only the app origin.
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer) {
    // FALSE leaves a decision to WebKit's default, TRUE says it was settled here. At this stage
    // the answer for the main frame is known, so a page away from the application is stopped here
    // even when a script or a redirect led to it.
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
      auto* answer = WEBKIT_RESPONSE_POLICY_DECISION(decision);
      if (!webkit_response_policy_decision_is_main_frame_main_resource(answer)) return FALSE;
      const char* uri = webkit_uri_response_get_uri(webkit_response_policy_decision_get_response(answer));
      if (uri && (is_app_uri(uri) || std::string_view(uri) == "about:blank")) return FALSE;
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* target = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    std::string uri = target ? target : "";
    bool link = webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
    bool leaves = !is_app_uri(uri);
    // A navigation is held back only when it is a clicked link that leaves the application. Others
    // go on, and the response check above catches them if they concern the main frame. A request
    // for a new window does not return here, whatever its target, so it is refused below.
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && !(leaves && link)) return FALSE;
    webkit_policy_decision_ignore(decision);
    // Opening something on the desktop takes an act of the user: a clicked link or, for a new
    // window, another gesture. A script that opens windows by itself gets nothing.
    if (leaves && (link || webkit_navigation_action_is_user_gesture(action)) && leaves_for_desktop(uri))
      open_on_desktop(uri);
    return TRUE;
  }

  // A failed load away from the application keeps the page that is shown
  // instead of WebKit's error page.
  static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError*, gpointer) {
    // TRUE keeps WebKit's error page away. For the application's own addresses the result is
    // FALSE, and the error page appears.
    return uri && !is_app_uri(uri);
  }

  static gboolean on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer) {
    return TRUE;
  }

  // Runs for each committed document, the window's first one included, and when a window is
  // destroyed. A plug-in must therefore accept a label for which it holds nothing.
  void page_gone(const std::string& label) {
    for (const Plugin& p : builder_.plugins_)
      if (p.window_gone) p.window_gone(label);
  }

  static gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer data) {
    auto* v = static_cast<View*>(data);
    v->host->window_event(v->label, {WindowEvent::Kind::Focused, true});
    // FALSE lets GTK go on with its own focus handling.
    return FALSE;
  }

  static gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer data) {
    auto* v = static_cast<View*>(data);
    v->host->window_event(v->label, {WindowEvent::Kind::Focused, false});
    return FALSE;
  }

  static void on_destroy(GtkWidget*, gpointer data) {
    auto* v = static_cast<View*>(data);
    v->host->destroyed(v);
  }

  void window_event(const std::string& label, const WindowEvent& e) {
    if (builder_.window_events_) builder_.window_events_(*this, label, e);
  }

  void destroyed(View* v) {
    // Copied, because erasing the view below frees v while the label is still needed.
    std::string label = v->label;
    // The manager and the view may outlive the View if something else holds a reference to them.
    // Their handlers would then run with freed data, so they go first.
    g_signal_handlers_disconnect_by_data(v->ucm, v);
    g_signal_handlers_disconnect_by_data(v->view, v);
    g_object_unref(v->ucm);
    {
      std::lock_guard lock(labels_mu_);
      std::erase(labels_, label);
    }
    std::erase_if(views_, [v](const std::unique_ptr<View>& p) { return p.get() == v; });
    // Comes before the teardown check, so plug-ins drop what they hold for the window even when
    // the application is ending.
    page_gone(label);
    if (tearing_down_) return;
    // Sent once the window is out of both lists, so a handler that asks for the open windows no
    // longer finds it.
    window_event(label, {WindowEvent::Kind::Destroyed, false});
    // Looked at after the event, since a handler may have opened another window, and then the loop
    // has to go on.
    if (views_.empty() && loop_) g_main_loop_quit(loop_);
  }

  static void on_app_request(WebKitURISchemeRequest* request, gpointer data) {
    // Answered from an idle callback, outside WebKit's own dispatch.
    auto* job = new std::pair<GtkHost*, WebKitURISchemeRequest*>(static_cast<GtkHost*>(data),
                                                                  WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request)));
    g_idle_add(
        [](gpointer p) -> gboolean {
          auto* j = static_cast<std::pair<GtkHost*, WebKitURISchemeRequest*>*>(p);
          // A bytes call is tried first. Whatever it does not take, such as a POST without the
          // right key, is served as a plain asset request.
          if (!j->first->take_bytes_call(j->second)) j->first->serve(j->second);
          g_object_unref(j->second);
          delete j;
          return G_SOURCE_REMOVE;
        },
        job);
  }

  void serve(WebKitURISchemeRequest* request) {
    const char* path = webkit_uri_scheme_request_get_path(request);
    // Without a source of assets, requests end in the 404 below with "no assets" as the body.
    support::Result<ServedAsset> asset =
        config_.assets ? config_.assets(path ? path : "/") : support::Result<ServedAsset>(support::err("no assets"));
    if (asset.ok()) {
      finish_request(request, std::move(asset).value());
      return;
    }
    ServedAsset missing{404, "text/plain", {}, {}};
    missing.body.assign(asset.error().begin(), asset.error().end());
    finish_request(request, std::move(missing));
  }

  static void on_async_request(WebKitURISchemeRequest* request, gpointer data) {
    auto* entry = static_cast<std::pair<GtkHost*, AsyncSchemeHandler*>*>(data);
    GtkHost* host = entry->first;
    SchemeRequest req;
    // The label stays empty when the request comes from no view of this host.
    if (WebKitWebView* wv = webkit_uri_scheme_request_get_web_view(request)) {
      for (auto& v : host->views_)
        if (v->view == wv) req.webview_label = v->label;
    }
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    req.method = method ? method : "GET";
    req.uri = webkit_uri_scheme_request_get_uri(request);
    const char* path = webkit_uri_scheme_request_get_path(request);
    req.path = path ? path : "";
    req.headers = request_headers(request);
    // Held until the responder's job has finished the request, as the handler may answer later and
    // from another thread.
    g_object_ref(request);
    auto responder = std::make_shared<SchemeResponder>([request](ServedAsset answer) {
      // The answer moves to the heap so that the job carries a bare pointer and the body is not
      // copied. The job does not touch the host, so it needs no look at alive_.
      auto* job = new std::pair<WebKitURISchemeRequest*, ServedAsset>(request, std::move(answer));
      run_on_main([job] {
        finish_request(job->first, std::move(job->second));
        g_object_unref(job->first);
        delete job;
      });
    });
    (*entry->second)(*host, std::move(req), std::move(responder));
  }

  friend WebKitWebView* testing::web_view(AppHandle&, std::string_view);
  friend WebKitUserContentManager* testing::content_manager(AppHandle&, std::string_view);

  // Only a reference: the builder has to outlive the host, which holds in Builder::run, where the
  // host is a local.
  Builder& builder_;
  RunConfig config_;
  WebKitWebContext* context_ = nullptr;
  // Read once, so the context, the start-up windows and the context menu follow the same answer
  // for the whole run.
  const bool automated_ = automation::requested();
  std::deque<WindowOptions> awaiting_driver_;
  GMainLoop* loop_ = nullptr;
  std::vector<std::unique_ptr<View>> views_;  // event-loop thread only
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);  // for jobs queued on the loop
  bool tearing_down_ = false;
  std::mutex labels_mu_;
  std::vector<std::string> labels_;  // any thread
};

// ---------------------------------------------------------------------------

Builder::Builder() : states_(std::make_shared<StateRegistry>()) {}
Builder::~Builder() = default;
Builder::Builder(Builder&&) noexcept = default;

Builder& Builder::plugin(Plugin p) {
  // Runs while the application is still being put together, before a host or a window exists. What
  // it puts into the registry is there for the host, which gets the same one.
  if (p.install) p.install(*states_);
  plugins_.push_back(std::move(p));
  return *this;
}
// Only collected here; the scheme is registered when run() makes the web context, so it has to be
// added before that.
Builder& Builder::register_asynchronous_uri_scheme_protocol(std::string scheme, AsyncSchemeHandler handler) {
  schemes_.emplace_back(std::move(scheme), std::move(handler));
  return *this;
}
Builder& Builder::on_window_event(WindowEventHandler handler) {
  // There is one slot, so a second handler replaces the first. The same holds for the other hooks
  // set below.
  window_events_ = std::move(handler);
  return *this;
}
Builder& Builder::on_menu_event(MenuEventHandler handler) {
  menu_ = std::move(handler);
  return *this;
}
Builder& Builder::invoke_handler(InvokeHandler handler) {
  invoke_ = std::move(handler);
  return *this;
}
Builder& Builder::setup(SetupHook hook) {
  setup_ = std::move(hook);
  return *this;
}

// Blocks until the loop ends. The host is a local, so its destructor has closed the windows left
// open before the caller gets the status.
support::Status<> Builder::run(RunConfig config) {
  GtkHost host(*this, std::move(config));
  return host.run();
}

namespace testing {

// Null when app is not a GtkHost or has no window of that label. It reads views_ without a lock,
// so it must be called on the loop's thread, and the view stays the window's property.
WebKitWebView* web_view(AppHandle& app, std::string_view label) {
  auto* host = dynamic_cast<GtkHost*>(&app);
  if (!host) return nullptr;
  auto* v = host->find_view(label);
  return v ? v->view : nullptr;
}

WebKitUserContentManager* content_manager(AppHandle& app, std::string_view label) {
  auto* host = dynamic_cast<GtkHost*>(&app);
  if (!host) return nullptr;
  auto* v = host->find_view(label);
  return v ? v->ucm : nullptr;
}

}  // namespace testing
}  // namespace ferngrove::shell
