// Plug-ins: named registrations that the access rules refer to, each with
// the state it keeps. Their operations arrive with the plug-in work; the
// deep-link plug-in already carries its delivery mechanism because start-up
// subscribes to it.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace ferngrove::shell {

class StateRegistry;
struct Plugin {
  std::string name;  // "shell", "updater", "process", "deep-link", "http", "notification"
  // Registers the plug-in's own state, if it keeps one.
  std::function<void(StateRegistry&)> install;
};

Plugin shell_plugin();
Plugin updater_plugin();
Plugin process_plugin();
Plugin deep_link_plugin();
Plugin http_plugin();
Plugin notification_plugin();

// State of the deep-link plug-in: listeners of "deep-link://new-url". The
// payload is the JSON text the plug-in raises (a list of URL texts).
class DeepLinkState {
 public:
  static constexpr std::string_view kNewUrlEvent = "deep-link://new-url";
  using Listener = std::function<void(const std::string& payload)>;
  void listen(std::string_view event, Listener listener);
  // Raises an event on the calling thread; listeners of other events are
  // not called.
  void raise(std::string_view event, const std::string& payload);

 private:
  std::mutex mu_;
  std::vector<std::pair<std::string, std::shared_ptr<Listener>>> listeners_;
};

}  // namespace ferngrove::shell
