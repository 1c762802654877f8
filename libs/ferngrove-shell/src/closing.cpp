// A window that closes, and an application that quits, first let their
// pages write what they still hold: an edit typed just before is in a save
// queue of the page, not yet in a database, and the page's own leave
// handlers cannot await anything once its document goes. The page is asked
// through its close hook and given a few seconds at most; a page that
// hangs, crashed or never answers closes all the same.
#include <glib-unix.h>

#include <csignal>

#include "ferngrove/shell/api_scripts.hpp"
#include "gtk_host.hpp"

namespace ferngrove::shell {
namespace {

// Calls the page world's hook, which resolves once the save queues are
// written.
std::string ask_page() {
  return "const flush = window." + std::string(kPageCloseHook) +
         ";\nif (typeof flush === \"function\") await flush();\nreturn true;";
}

// One request to a page, answered by the page or by the time limit,
// whichever comes first; the other one only lets go of it.
struct Ask {
  std::weak_ptr<bool> alive;
  std::function<void()> then;
  guint timer = 0;
  int holders = 2;  // the page's answer and the timer
  bool answered = false;

  void answer() {
    if (answered) return;
    answered = true;
    if (timer != 0) {
      g_source_remove(timer);
      timer = 0;
      release();
    }
    if (!alive.expired() && *alive.lock()) then();
  }
  void release() {
    if (--holders == 0) delete this;
  }
};

void on_page_answer(GObject* view, GAsyncResult* result, gpointer data) {
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
  if (value) g_object_unref(value);
  if (error) g_error_free(error);
  auto* ask = static_cast<Ask*>(data);
  ask->answer();
  ask->release();
}

gboolean on_time_limit(gpointer data) {
  auto* ask = static_cast<Ask*>(data);
  ask->timer = 0;
  ask->answer();
  ask->release();
  return G_SOURCE_REMOVE;
}

}  // namespace

void GtkHost::flush_page(View& v, std::function<void()> then) {
  // Another origin's document holds nothing of ours, and one still loading
  // has no hook yet.
  if (!v.app_document) {
    then();
    return;
  }
  auto* ask = new Ask{alive_, std::move(then)};
  ask->timer = g_timeout_add(static_cast<guint>(config_.close_flush_limit.count()), on_time_limit, ask);
  const std::string body = ask_page();
  webkit_web_view_call_async_javascript_function(v.view, body.c_str(), static_cast<gssize>(body.size()), nullptr,
                                                 nullptr, nullptr, nullptr, on_page_answer, ask);
}

gboolean GtkHost::on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* v = static_cast<View*>(data);
  GtkHost* host = v->host;
  // Asked again while the page writes: the first request still stands.
  if (v->closing) return TRUE;
  v->closing = true;
  host->flush_page(*v, [host, label = v->label] {
    if (View* gone = host->find_view(label)) gtk_widget_destroy(gone->window);
  });
  return TRUE;
}

void GtkHost::quit_after_flush() {
  if (quitting_ || !loop_) return;
  quitting_ = true;
  if (views_.empty()) {
    g_main_loop_quit(loop_);
    return;
  }
  auto waiting = std::make_shared<size_t>(views_.size());
  for (auto& v : views_)
    flush_page(*v, [this, waiting] {
      if (--*waiting == 0 && loop_) g_main_loop_quit(loop_);
    });
}

void GtkHost::exit() {
  run_on_main([this, alive = std::weak_ptr<bool>(alive_)] {
    if (alive.expired() || !*alive.lock()) return;
    quit_after_flush();
  });
}

// Ended from outside (the session ends, Ctrl+C in a terminal): as a quit
// from within. A second signal while the pages write ends the loop at once.
void GtkHost::end_on_signals() {
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
    guint id = g_unix_signal_add(
        signal,
        [](gpointer data) -> gboolean {
          auto* host = static_cast<GtkHost*>(data);
          if (host->quitting_ && host->loop_) g_main_loop_quit(host->loop_);
          host->quit_after_flush();
          return G_SOURCE_CONTINUE;
        },
        this);
    signal_sources_.push_back(id);
  }
}

}  // namespace ferngrove::shell
