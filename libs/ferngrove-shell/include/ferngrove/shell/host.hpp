// What commands, handlers and plug-ins see of the running application: the
// managed states, per-user folders, the task pools, events and windows.
//
// Two hosts implement it: the GTK/WebKit one of a real run, and the headless
// one that fg-invoke and the dispatch tests use (no windows; events go to a
// sink).
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ferngrove/shell/invoke.hpp"
#include "ferngrove/shell/pool.hpp"
#include "ferngrove/shell/state.hpp"
#include "ferngrove/support/result.hpp"

namespace ferngrove::shell {

struct LogicalPosition {
  double x = 0, y = 0;
};
struct PhysicalPosition {
  int32_t x = 0, y = 0;
};

struct WindowOptions {
  std::string label;
  std::string url;  // in-app path without leading "/", e.g. "index.html"
  std::string title;
  double width = 800, height = 600;
  std::optional<double> min_width, min_height;
  std::optional<LogicalPosition> position;
  // Off: the view takes no drag from outside it (a dropped file or link
  // would load in place of the page); drags within the page still work.
  bool drag_drop = true;
  bool focused = true;
};

struct WindowEvent {
  // PageReplaced: a new document committed in the window (a reload, or the
  // first page); whatever the page before it held is given up.
  enum class Kind { Destroyed, Focused, PageReplaced };
  Kind kind;
  bool focused = false;  // Focused only: gained (true) or lost (false)
};

class AppHandle {
 public:
  AppHandle(std::string identifier, std::shared_ptr<StateRegistry> states);
  virtual ~AppHandle();
  AppHandle(const AppHandle&) = delete;
  AppHandle& operator=(const AppHandle&) = delete;

  const std::string& identifier() const { return identifier_; }
  StateRegistry& states() { return *states_; }
  template <class T>
  T& state() { return states_->get<T>(); }

  support::Result<std::filesystem::path> app_data_dir() const;
  support::Result<std::filesystem::path> app_cache_dir() const;

  ThreadPool& workers() { return workers_; }
  ThreadPool& blocking() { return blocking_; }

  // Queues fn on the event loop (the default GLib main context).
  static void run_on_main(std::function<void()> fn);
  static bool on_main_thread();

  // Events, from any thread. The payload is sent as JSON; a page receives an
  // event once it listens to its name, earlier ones wait in its queue.
  // "window '{}' not found" when no webview window has that label.
  virtual support::Status<> emit_to(std::string_view label, std::string_view event, const Json& payload) = 0;
  virtual void emit_all(std::string_view event, const Json& payload) = 0;

  // Windows, from any thread (marshalled to the event loop and waited for).
  virtual std::vector<std::string> window_labels() = 0;  // creation order
  virtual bool has_window(std::string_view label) = 0;
  virtual support::Status<> create_window(const WindowOptions& options) = 0;
  virtual support::Result<bool> is_focused(std::string_view label) = 0;
  virtual support::Result<PhysicalPosition> outer_position(std::string_view label) = 0;
  virtual support::Result<double> scale_factor(std::string_view label) = 0;
  virtual support::Status<> unminimize(std::string_view label) = 0;
  virtual support::Status<> set_focus(std::string_view label) = 0;
  // Ends the event loop.
  virtual void exit() = 0;

 private:
  std::string identifier_;
  std::shared_ptr<StateRegistry> states_;
  ThreadPool workers_;
  ThreadPool blocking_;
};

}  // namespace ferngrove::shell
