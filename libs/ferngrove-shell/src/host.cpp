#include "ferngrove/shell/host.hpp"

#include <glib.h>

#include <thread>

#include "ferngrove/glib/ownership.hpp"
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
  glib::post(g_main_context_default(), std::move(fn));
}

bool AppHandle::on_main_thread() { return std::this_thread::get_id() == g_main_thread; }

}  // namespace ferngrove::shell
