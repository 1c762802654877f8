/*
 * Stands in for the windowed host where there is none: events go to a callback given at
 * construction, and operations that need a real window return an error. The labels passed in
 * decide which targets emit_to accepts and has_window confirms. A payload is turned into JSON text
 * before the callback sees it.
 */
#include "ferngrove/shell/headless.hpp"

namespace ferngrove::shell {

namespace {
support::Status<> no_windows() { return support::err("this host has no windows"); }
}  // namespace

HeadlessHost::HeadlessHost(std::string identifier, std::shared_ptr<StateRegistry> states,
                           std::set<std::string> labels, EventSink sink)
    : AppHandle(std::move(identifier), std::move(states)), labels_(labels.begin(), labels.end()), sink_(std::move(sink)) {}

support::Status<> HeadlessHost::emit_to(std::string_view label, std::string_view event, const Json& payload) {
  if (!labels_.count(label)) return support::err("window '" + std::string(label) + "' not found");
  // Without a sink the event is dropped and the call still succeeds; an unknown label is the
  // failure reported here.
  if (sink_) sink_(label, event, support::json::write(payload));
  return support::ok_unit;
}

void HeadlessHost::emit_all(std::string_view event, const Json& payload) {
  // The empty label marks a broadcast: the sink runs once, however many labels there are.
  if (sink_) sink_({}, event, support::json::write(payload));
}

// Stays empty even where has_window answers true, since labels_ holds event targets and not
// windows.
std::vector<std::string> HeadlessHost::window_labels() { return {}; }
bool HeadlessHost::has_window(std::string_view label) { return labels_.count(label) > 0; }
support::Status<> HeadlessHost::create_window(const WindowOptions&) { return no_windows(); }
support::Result<bool> HeadlessHost::is_focused(std::string_view) { return support::err("this host has no windows"); }
support::Result<PhysicalPosition> HeadlessHost::outer_position(std::string_view) {
  return support::err("this host has no windows");
}
support::Result<double> HeadlessHost::scale_factor(std::string_view) { return support::err("this host has no windows"); }
support::Status<> HeadlessHost::unminimize(std::string_view) { return no_windows(); }
support::Status<> HeadlessHost::set_focus(std::string_view) { return no_windows(); }

}  // namespace ferngrove::shell
