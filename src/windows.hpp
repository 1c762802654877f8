// Windows and deep-link routing: the managed state and the command rows.
#pragma once

#include <memory>
#include <mutex>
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

  // A copy of the state, for tests and diagnostics.
  RoutingState snapshot() const;

 private:
  mutable std::mutex mu_;
  RoutingState state_;
};

std::span<const Command> windows_commands();

}  // namespace ferngrove_lib
