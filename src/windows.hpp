// Windows and deep-link routing: the managed state and the command rows.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "command.hpp"

namespace ferngrove_lib {

struct RoutingState {
  std::vector<std::string> focus_order;  // most recent last, each label once
  std::vector<std::string> pending_urls;
  std::set<std::string> listeners;
};

class WindowRouting {
 public:
  static std::shared_ptr<WindowRouting> create() { return std::make_shared<WindowRouting>(); }

  void window_focused(const std::string& label);
  void window_destroyed(const std::string& label);
  // Marks the window as listening and takes the kept URLs.
  std::vector<std::string> listen(const std::string& label);
  // The window a batch goes to, or none: then the batch is kept.
  std::optional<std::string> target_or_keep(const std::vector<std::string>& urls);

  // A copy of the state, for tests and diagnostics.
  RoutingState snapshot() const;

 private:
  mutable std::mutex mu_;
  RoutingState state_;
};

// The route without its leading slash, or
// "window_open: '{route}' is not an in-app route".
Result<std::string> in_app_path(std::string_view route);
// Opens a window at an in-app route and answers its label ("w-N").
Result<std::string> open_window(shell::AppHandle& app, std::string_view route);

// Delivers one batch of deep-link URLs to the window that should get it as
// "fg://deep-link", or keeps it until a window listens.
void route_deep_links(shell::AppHandle& app, const std::vector<std::string>& urls);

std::span<const Command> windows_commands();

}  // namespace ferngrove_lib
