#include "windows.hpp"

#include <algorithm>
#include <cstdio>

namespace ferngrove_lib {
namespace {

void erase_label(std::vector<std::string>& v, const std::string& label) {
  v.erase(std::remove(v.begin(), v.end(), label), v.end());
}

Reply window_open(Invocation& inv) {
  FG_TRY(auto route, inv.optional_string_arg("route"));
  return not_available(inv);
}

Reply deep_links_listen(Invocation& inv) {
  FG_TRY(auto routing, inv.state<WindowRouting>("routing"));
  Json out = Json::array();
  for (auto& url : routing->listen(inv.window_label())) out.push(Json(std::move(url)));
  return out;
}

constexpr Command kCommands[] = {
    {"window_open", Runs::Task, window_open},
    {"deep_links_listen", Runs::EventLoop, deep_links_listen},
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

std::vector<std::string> WindowRouting::listen(const std::string& label) {
  std::lock_guard lock(mu_);
  state_.listeners.insert(label);
  return std::exchange(state_.pending_urls, {});
}

std::optional<std::string> WindowRouting::target_or_keep(const std::vector<std::string>& urls) {
  std::lock_guard lock(mu_);
  const auto& listeners = state_.listeners;
  if (listeners.empty()) {
    state_.pending_urls.insert(state_.pending_urls.end(), urls.begin(), urls.end());
    return std::nullopt;
  }
  for (auto it = state_.focus_order.rbegin(); it != state_.focus_order.rend(); ++it)
    if (listeners.count(*it)) return *it;
  if (listeners.count("main")) return std::string("main");
  return *listeners.begin();  // std::set<std::string> sorts by bytes
}

void route_deep_links(shell::AppHandle& app, const std::vector<std::string>& urls) {
  auto target = app.state<WindowRouting>().target_or_keep(urls);
  if (!target) return;
  Json payload = Json::array();
  for (const auto& u : urls) payload.push(Json(u));
  auto sent = app.emit_to(*target, "fg://deep-link", payload);
  if (!sent.ok()) {
    std::fprintf(stderr, "deep link: cannot reach window '%s': %s\n", target->c_str(), sent.error().c_str());
    return;
  }
  if (app.has_window(*target)) {
    (void)app.unminimize(*target);
    (void)app.set_focus(*target);
  }
}

RoutingState WindowRouting::snapshot() const {
  std::lock_guard lock(mu_);
  return state_;
}

std::span<const Command> windows_commands() { return kCommands; }

}  // namespace ferngrove_lib
