/*
 * Routes commands of the form plugin:name|command to the first plug-in that accepts them, and
 * supplies the deep-link plug-in, which registers a DeepLinkState whose named listeners are kept
 * under a lock and called when their event is raised.
 */
#include "ferngrove/shell/plugins.hpp"

#include "ferngrove/shell/invoke.hpp"
#include "ferngrove/shell/state.hpp"

namespace ferngrove::shell {

bool call_plugin(const std::vector<Plugin>& plugins, AppHandle& app, InvokeRequest& request,
                 const std::shared_ptr<Resolver>& resolver) {
  constexpr std::string_view kPrefix = "plugin:";
  // A copy: a plug-in may take the request's fields over.
  const std::string command = request.command;
  // For "plugin:deep-link|open" the bar is at 16, so the name is the 9 characters from 7 on and
  // the plug-in is given "open".
  const size_t bar = command.find('|');
  if (!command.starts_with(kPrefix) || bar == std::string_view::npos) return false;
  const std::string_view name = std::string_view(command).substr(kPrefix.size(), bar - kPrefix.size());
  // The request keeps the whole name; the plug-in gets its own part.
  const std::string_view own = std::string_view(command).substr(bar + 1);
  for (const Plugin& p : plugins)
    if (p.name == name && p.commands && p.commands(app, own, request, resolver)) return true;
  return false;
}

Plugin deep_link_plugin() {
  return {"deep-link", [](StateRegistry& states) {
            auto st = states.manage(std::make_shared<DeepLinkState>());
            if (!st.ok()) fatal(st.error());
          }, {}};
}

void DeepLinkState::listen(std::string_view event, Listener listener) {
  std::lock_guard lock(mu_);
  listeners_.emplace_back(std::string(event), std::make_shared<Listener>(std::move(listener)));
}

void DeepLinkState::raise(std::string_view event, const std::string& payload) {
  // The listeners are shared pointers, copied under the lock and called after it is released, so a
  // listener may itself call listen or raise without a deadlock.
  std::vector<std::shared_ptr<Listener>> targets;
  {
    std::lock_guard lock(mu_);
    for (auto& [name, l] : listeners_)
      if (name == event) targets.push_back(l);
  }
  for (auto& l : targets) (*l)(payload);
}

}  // namespace ferngrove::shell
