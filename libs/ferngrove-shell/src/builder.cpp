// The builder's registrations, in the caller's order; Builder::run is the
// GTK host's (gtk_host.cpp).
#include "ferngrove/shell/app.hpp"

namespace ferngrove::shell {

// The registry exists from construction because plugin() dereferences it at once.
Builder::Builder() : states_(std::make_shared<StateRegistry>()) {}
Builder::~Builder() = default;
Builder::Builder(Builder&&) noexcept = default;

Builder& Builder::plugin(Plugin p) {
  // Install runs during registration, so a plugin sees the state left by those registered before
  // it. It must precede the move, which empties p.
  if (p.install) p.install(*states_);
  plugins_.push_back(std::move(p));
  return *this;
}
Builder& Builder::register_asynchronous_uri_scheme_protocol(std::string scheme, AsyncSchemeHandler handler) {
  // Schemes accumulate, and a repeated name is not rejected here.
  schemes_.emplace_back(std::move(scheme), std::move(handler));
  return *this;
}
Builder& Builder::on_window_event(WindowEventHandler handler) {
  // Unlike plugins and schemes, this is a single slot: a second call replaces the first handler.
  window_events_ = std::move(handler);
  return *this;
}
Builder& Builder::on_menu_event(MenuEventHandler handler) {
  menu_ = std::move(handler);
  return *this;
}
Builder& Builder::invoke_handler(InvokeHandler handler) {
  invoke_ = std::move(handler);
  return *this;
}
Builder& Builder::setup(SetupHook hook) {
  setup_ = std::move(hook);
  return *this;
}

}  // namespace ferngrove::shell
