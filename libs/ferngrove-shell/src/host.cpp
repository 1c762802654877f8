#include "ferngrove/shell/host.hpp"

#include <glib.h>

#include <thread>

#include "ferngrove/shell/paths.hpp"

namespace ferngrove::shell {

namespace {
// The thread that builds the host runs the event loop.
std::thread::id g_main_thread;
}  // namespace

AppHandle::AppHandle(std::string identifier, std::shared_ptr<StateRegistry> states)
    : identifier_(std::move(identifier)),
      states_(std::move(states)),
      workers_("fg-worker", ThreadPool::worker_count(), ThreadPool::worker_count()),
      blocking_("fg-blocking", 0, 512) {
  g_main_thread = std::this_thread::get_id();
}

AppHandle::~AppHandle() = default;

support::Result<std::filesystem::path> AppHandle::app_data_dir() const { return shell::app_data_dir(identifier_); }
support::Result<std::filesystem::path> AppHandle::app_cache_dir() const { return shell::app_cache_dir(identifier_); }

// As g_main_context_invoke, but from another thread the job is always
// queued: g_main_context_invoke would run it on the calling thread whenever
// the loop happens not to hold the context (before it starts, after it
// ends), and nothing here may touch GTK off the event-loop thread.
void AppHandle::run_on_main(std::function<void()> fn) {
  if (on_main_thread()) {
    fn();
    return;
  }
  auto* heap = new std::function<void()>(std::move(fn));
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(
      source,
      [](gpointer p) -> gboolean {
        (*static_cast<std::function<void()>*>(p))();
        return G_SOURCE_REMOVE;
      },
      heap, [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
  g_source_attach(source, g_main_context_default());
  g_source_unref(source);
}

bool AppHandle::on_main_thread() { return std::this_thread::get_id() == g_main_thread; }

}  // namespace ferngrove::shell
