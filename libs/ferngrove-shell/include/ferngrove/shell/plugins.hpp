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
class AppHandle;
struct InvokeRequest;
class Resolver;
// One call of "plugin:<name>|<command>", after the access rules let it
// through: returns whether the plug-in has that command (then it answers
// the resolver exactly once). The request carries the scope of the
// command's grant, if it has one.
using PluginCommands =
    std::function<bool(AppHandle&, std::string_view command, InvokeRequest& request, std::shared_ptr<Resolver>)>;
// The page of a window is gone: the window was destroyed, or a new document
// replaced its page. Called on the event-loop thread; whatever the plug-in
// keeps for that page's calls is no longer wanted.
using WindowGone = std::function<void(const std::string& label)>;
// One command of a plug-in as people and tools see it (fg-invoke --list):
// its name after "plugin:<name>|" and the argument keys it reads, written as
// the application's command table writes them.
struct PluginCommandInfo {
  std::string name;
  std::string args;
};
struct Plugin {
  std::string name;  // "shell", "updater", "process", "deep-link", "http", "notification"
  // Registers the plug-in's own state, if it keeps one.
  std::function<void(StateRegistry&)> install;
  PluginCommands commands;  // none: the plug-in has no commands yet
  WindowGone window_gone = nullptr;  // none: the plug-in keeps nothing per page
  std::vector<PluginCommandInfo> listed = {};  // none: its commands are known by name only
};

// Hands "plugin:<name>|<command>", after the access check, to the plug-in of
// that name. False when the text is not of that form or no such plug-in has
// the command; the caller then answers "Command {} not found".
bool call_plugin(const std::vector<Plugin>& plugins, AppHandle& app, InvokeRequest& request,
                 const std::shared_ptr<Resolver>& resolver);

// The process plug-in's request, carried out by the application once its
// event loop has ended: exit with the asked code, or start the program
// again with the same arguments. Returns when nothing was asked.
void finish_process();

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
