/*
 * Opens extra windows at in-app routes and picks the window that receives deep links. Windows
 * register through listen, while focus and destroy events keep an order of recency. A batch goes
 * to the most recently focused listener, or waits in pending_urls until a window starts listening.
 * One mutex guards this state and is released before the shell is called.
 */
#include "windows.hpp"

#include <algorithm>
#include <atomic>
#include <cstdio>

namespace ferngrove_lib {
namespace {

void erase_label(std::vector<std::string>& v, const std::string& label) {
  v.erase(std::remove(v.begin(), v.end(), label), v.end());
}

// Numbers of the "w-" labels: never handed out twice in one run.
std::atomic<uint64_t> next_window{1};

// C0, DEL and C1. C1 characters take two bytes in UTF-8, and their second byte also occurs inside
// ordinary letters, so the caller has to decode instead of testing single bytes.
bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

// Decodes as far as the text is valid UTF-8; the command table hands us
// only valid text, so a broken sequence simply ends the scan as refused.
bool has_control(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    unsigned char b = static_cast<unsigned char>(s[i]);
    char32_t c;
    size_t n;
    if (b < 0x80) { c = b; n = 1; }
    else if ((b & 0xE0) == 0xC0) { c = b & 0x1F; n = 2; }
    else if ((b & 0xF0) == 0xE0) { c = b & 0x0F; n = 3; }
    else if ((b & 0xF8) == 0xF0) { c = b & 0x07; n = 4; }
    else return true;
    // Checked before the continuation bytes are read, so a sequence cut off by the end is refused
    // without reading past it.
    if (i + n > s.size()) return true;
    // Each continuation byte adds six bits: C2 85 gives 0x02 << 6 | 0x05 = 0x85, a control
    // character.
    for (size_t k = 1; k < n; ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    if (is_control(c)) return true;
    i += n;
  }
  return false;
}

// The first webview window in the shell's order that says it has focus.
std::optional<shell::LogicalPosition> cascade_position(shell::AppHandle& app) {
  for (const auto& label : app.window_labels()) {
    auto focused = app.is_focused(label);
    if (!focused.ok() || !*focused) continue;
    auto pos = app.outer_position(label);
    auto scale = app.scale_factor(label);
    // Written as a negation so that a NaN scale is refused along with zero and negative ones.
    if (!pos.ok() || !scale.ok() || !(*scale > 0)) return std::nullopt;
    // Physical pixels become logical ones before the offset is added: x = 300 at scale 2 gives 150
    // + 28 = 178.
    return shell::LogicalPosition{pos->x / *scale + 28, pos->y / *scale + 28};
  }
  return std::nullopt;
}

Reply window_open(Invocation& inv) {
  FG_TRY(auto route, inv.optional_string_arg("route"));
  auto label = open_window(inv.app(), route.value_or("/"));
  if (!label.ok()) return Err{Json(label.error())};
  return Json(std::move(label).value());
}

Reply deep_links_listen(Invocation& inv) {
  FG_TRY(auto routing, inv.state<WindowRouting>("routing"));
  Json out = Json::array();
  for (auto& url : routing->listen(inv.window_label())) out.push(Json(std::move(url)));
  return out;
}

constexpr Command kCommands[] = {
    {"window_open", Runs::Task, Caller::Page, window_open, "route?"},
    {"deep_links_listen", Runs::EventLoop, Caller::Page, deep_links_listen},
};

}  // namespace

Result<std::string> in_app_path(std::string_view route) {
  // Two leading slashes would make a URL that names another host, and URL parsers read a backslash
  // as a slash in web addresses.
  bool ok = !route.empty() && route[0] == '/' && route.substr(0, 2) != "//" &&
            route.find('\\') == std::string_view::npos && !has_control(route);
  if (!ok) return Err{"window_open: '" + std::string(route) + "' is not an in-app route"};
  return std::string(route.substr(1));
}

Result<std::string> open_window(shell::AppHandle& app, std::string_view route) {
  FG_TRY(std::string path, in_app_path(route));
  std::string label;
  do {
    // The number is used up even when the label is taken or the window later fails to open.
    label = "w-" + std::to_string(next_window.fetch_add(1));
  } while (app.has_window(label));
  shell::WindowOptions w;
  w.label = label;
  w.url = path;
  w.title = "ferngrove";
  w.width = 1200;
  w.height = 800;
  w.min_width = 800;
  w.min_height = 600;
  w.position = cascade_position(app);
  // As for `main`: a file or link dropped on a webview would load it in
  // place of the application.
  w.drag_drop = false;
  auto created = app.create_window(w);
  if (!created.ok()) return Err{"window_open: " + created.error()};
  return label;
}

void WindowRouting::window_focused(const std::string& label) {
  std::lock_guard lock(mu_);
  erase_label(state_.focus_order, label);
  // Erasing first and then appending keeps the label unique and moves it to the most recent place.
  state_.focus_order.push_back(label);
}

void WindowRouting::window_destroyed(const std::string& label) {
  std::lock_guard lock(mu_);
  erase_label(state_.focus_order, label);
  // A closed window left in this set could still be chosen as a target. Once the last listener is
  // gone, new batches are kept again.
  state_.listeners.erase(label);
}

std::vector<std::string> WindowRouting::listen(const std::string& label) {
  std::lock_guard lock(mu_);
  state_.listeners.insert(label);
  // Registering and emptying the list happen under one lock, so a concurrent batch is either in
  // this result or finds the new listener.
  return std::exchange(state_.pending_urls, {});
}

std::optional<std::string> WindowRouting::target_or_keep(const std::vector<std::string>& urls) {
  std::lock_guard lock(mu_);
  const auto& listeners = state_.listeners;
  if (listeners.empty()) {
    state_.pending_urls.insert(state_.pending_urls.end(), urls.begin(), urls.end());
    return std::nullopt;
  }
  // Walks from the most recent focus backwards: order a, b, c with listeners a and b picks b.
  for (auto it = state_.focus_order.rbegin(); it != state_.focus_order.rend(); ++it)
    if (listeners.count(*it)) return *it;
  // Reached when no listener has a recorded focus. Without main the smallest label wins, and
  // "w-10" sorts before "w-2".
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
  // The links are already sent, so failing to raise the window is ignored.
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
