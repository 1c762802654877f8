#include "windows.hpp"

#include <algorithm>

namespace ferngrove_lib {
namespace {

void erase_label(std::vector<std::string>& v, const std::string& label) {
  v.erase(std::remove(v.begin(), v.end(), label), v.end());
}

Reply window_open(Invocation& inv) {
  FG_TRY(auto route, inv.optional_string_arg("route"));
  return not_available(inv);
}

constexpr Command kCommands[] = {
    {"window_open", Runs::Task, window_open},
    {"deep_links_listen", Runs::EventLoop, not_available},
};

}  // namespace

void WindowRouting::window_focused(const std::string& label) {
  std::lock_guard lock(mu_);
  erase_label(state_.focus_order, label);
  state_.focus_order.push_back(label);
}

void WindowRouting::window_destroyed(const std::string& label) {
  std::lock_guard lock(mu_);
  erase_label(state_.focus_order, label);
  state_.listeners.erase(label);
}

RoutingState WindowRouting::snapshot() const {
  std::lock_guard lock(mu_);
  return state_;
}

std::span<const Command> windows_commands() { return kCommands; }

}  // namespace ferngrove_lib
