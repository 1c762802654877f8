// Native events to a page: evaluated into the bridge world, which hands
// them to the page's listeners; held while the page does not listen yet.
#include "ferngrove/shell/api_scripts.hpp"
#include "gtk_host.hpp"
#include "ipc_call.hpp"

namespace ferngrove::shell {

void GtkHost::deliver(View& v, const std::string& event, std::string payload) {
  if (v.events.listens(event))
    evaluate_event(v, event, payload);
  else
    v.events.hold(event, std::move(payload));
}

void GtkHost::evaluate_event(View& v, const std::string& event, const std::string& payload) {
  std::string script = "window.__fgBridgeEmit(" + js_string(event) + "," + js_string(payload) + ")";
  std::string world(kBridgeWorld);
  webkit_web_view_evaluate_javascript(v.view, script.c_str(), static_cast<gssize>(script.size()), world.c_str(),
                                      nullptr, nullptr, nullptr, nullptr);
}

void GtkHost::start_listening(View& v, const std::string& event) {
  for (const EventQueue::Event& e : v.events.listen(event)) evaluate_event(v, e.name, e.payload);
}

}  // namespace ferngrove::shell
