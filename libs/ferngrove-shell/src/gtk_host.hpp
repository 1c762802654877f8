// The GTK host behind Builder::run: one web context, its windows and the
// page bridge. Its parts live in one file per concern:
//
//   gtk_host.cpp      start, the event loop, teardown, what AppHandle asks
//   web_context.cpp   the web context, its data folders and URI schemes
//   window.cpp        making a window and its view, window events, its end
//   closing.cpp       a window's close and the application's quit, after
//                     the pages wrote what they hold
//   navigation.cpp    what a window may show, links that leave the app, a
//                     page that is replaced
//   ipc.cpp           calls of a page (messages and bytes calls) to the
//                     access rules, plug-ins and the invoke handler
//   events.cpp        events of the native side to a page
//   app_scheme.cpp    the app scheme's assets and the asynchronous schemes
//
// Where WebKitGTK needs working around, webkit_workarounds.hpp says so.
// Everything here runs on the event-loop thread unless it says otherwise.
#pragma once

#include <gtk/gtk.h>
#include <jsc/jsc.h>
#include <webkit2/webkit2.h>

#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "event_queue.hpp"
#include "ferngrove/shell/app.hpp"
#include "ferngrove/shell/testing.hpp"

namespace ferngrove::shell {

// app_scheme.cpp: answers a request of any of our schemes.
void finish_request(WebKitURISchemeRequest* request, ServedAsset answer);

class GtkHost;
// What an asynchronous scheme's registration carries to its requests.
struct SchemeEntry {
  GtkHost* host;
  AsyncSchemeHandler* handler;
};

class GtkHost final : public AppHandle {
 public:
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
    // Its close was asked for; the page is writing what it holds.
    bool closing = false;
    EventQueue events;
  };

  GtkHost(Builder& builder, RunConfig config);
  ~GtkHost() override;

  support::Status<> run();
  View* find_view(std::string_view label);
  View* find_view(WebKitWebView* view);

  // AppHandle
  support::Status<> emit_to(std::string_view label, std::string_view event, const Json& payload) override;
  void emit_all(std::string_view event, const Json& payload) override;
  std::vector<std::string> window_labels() override;
  bool has_window(std::string_view label) override;
  support::Status<> create_window(const WindowOptions& options) override;
  support::Result<bool> is_focused(std::string_view label) override;
  support::Result<PhysicalPosition> outer_position(std::string_view label) override;
  support::Result<double> scale_factor(std::string_view label) override;
  support::Status<> unminimize(std::string_view label) override;
  support::Status<> set_focus(std::string_view label) override;
  void exit() override;

 private:
  template <class F>
  auto on_main_sync(F&& f) -> decltype(f()) {
    if (on_main_thread()) return f();
    using R = decltype(f());
    std::promise<R> done;
    auto fut = done.get_future();
    run_on_main([&] { done.set_value(f()); });
    return fut.get();
  }

  template <class T, class F>
  support::Result<T> with_window(std::string_view label, F&& f) {
    return on_main_sync([&]() -> support::Result<T> {
      View* v = find_view(label);
      if (!v) return support::err("window '" + std::string(label) + "' not found");
      return f(*v);
    });
  }

  // web_context.cpp
  support::Status<> make_context();
  WebKitWebView* driven_window();

  // window.cpp
  support::Status<> create_on_main(const WindowOptions& o, bool driven = false);
  void add_page_scripts(View& v);
  void connect_signals(View& v);
  void window_event(const std::string& label, const WindowEvent& e);
  void destroyed(View* v);
  static gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer data);
  static gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer data);
  static void on_destroy(GtkWidget*, gpointer data);
  static gboolean on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer);

  // closing.cpp
  void flush_page(View& v, std::function<void()> then);
  void quit_after_flush();
  void end_on_signals();
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data);

  // navigation.cpp
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer);
  static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError*, gpointer);
  void page_gone(const std::string& label);

  // ipc.cpp
  static gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                    gpointer data);
  void handle_message(View& v, JSCValue* value, WebKitScriptMessageReply* reply);
  bool take_bytes_call(WebKitURISchemeRequest* request);
  void dispatch(InvokeRequest request, const ResolverPtr& resolver);

  // events.cpp
  void deliver(View& v, const std::string& event, std::string payload);
  void start_listening(View& v, const std::string& event);
  static void evaluate_event(View& v, const std::string& event, const std::string& payload);

  // app_scheme.cpp
  static void on_app_request(WebKitURISchemeRequest* request, gpointer data);
  static void on_async_request(WebKitURISchemeRequest* request, gpointer data);
  void serve(WebKitURISchemeRequest* request);

  friend WebKitWebView* testing::web_view(AppHandle&, std::string_view);
  friend WebKitUserContentManager* testing::content_manager(AppHandle&, std::string_view);

  Builder& builder_;
  RunConfig config_;
  WebKitWebContext* context_ = nullptr;
  const bool automated_;
  std::deque<WindowOptions> awaiting_driver_;
  GMainLoop* loop_ = nullptr;
  std::vector<std::unique_ptr<View>> views_;  // event-loop thread only
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);  // for jobs queued on the loop
  bool tearing_down_ = false;
  bool quitting_ = false;  // the pages write what they hold, then the loop ends
  std::vector<guint> signal_sources_;
  // How every view renders, chosen once in make_context (acceleration.hpp).
  WebKitHardwareAccelerationPolicy acceleration_ = WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS;
  std::mutex labels_mu_;
  std::vector<std::string> labels_;  // any thread
};

}  // namespace ferngrove::shell
