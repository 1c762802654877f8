#include "ferngrove/shell/plugins.hpp"

#include "ferngrove/shell/state.hpp"

namespace ferngrove::shell {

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
  std::vector<std::shared_ptr<Listener>> targets;
  {
    std::lock_guard lock(mu_);
    for (auto& [name, l] : listeners_)
      if (name == event) targets.push_back(l);
  }
  for (auto& l : targets) (*l)(payload);
}

}  // namespace ferngrove::shell
