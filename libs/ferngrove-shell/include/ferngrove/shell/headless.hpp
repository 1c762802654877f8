// A host without windows: commands run through the same pools and states,
// events go to a sink. Used by fg-invoke and by tests of the command table.
#pragma once

#include <functional>
#include <set>
#include <string>

#include "ferngrove/shell/host.hpp"

namespace ferngrove::shell {

class HeadlessHost : public AppHandle {
 public:
  // target is the window label, or empty for an event to all windows.
  using EventSink = std::function<void(std::string_view target, std::string_view event, const std::string& payload)>;
  // `labels` are the webview windows the host pretends to have (events to
  // them are delivered to the sink; window operations still fail).
  HeadlessHost(std::string identifier, std::shared_ptr<StateRegistry> states, std::set<std::string> labels,
               EventSink sink);

  support::Status<> emit_to(std::string_view label, std::string_view event, const Json& payload) override;
  void emit_all(std::string_view event, const Json& payload) override;
  std::vector<std::string> window_labels() override;
  bool has_window(std::string_view label) override;
  support::Status<> create_window(const WindowOptions& options) override;
  support::Result<bool> is_focused(std::string_view label) override;
  support::Result<PhysicalPosition> outer_position(std::string_view label) override;
  support::Result<double> scale_factor(std::string_view label) override;
  support::Status<> unminimize(std::string_view label) override;
  support::Status<> set_focus(std::string_view label) override;
  void exit() override {}

 private:
  std::set<std::string, std::less<>> labels_;
  EventSink sink_;
};

}  // namespace ferngrove::shell
