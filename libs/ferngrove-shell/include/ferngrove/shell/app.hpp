// The application builder: plug-ins, managed states, URI schemes and
// handlers are registered in the caller's order, then run() gives the main
// thread to the GTK/WebKit event loop until the last window is gone or the
// application exits.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ferngrove/shell/host.hpp"
#include "ferngrove/shell/invoke.hpp"
#include "ferngrove/shell/plugins.hpp"
#include "ferngrove/shell/scheme.hpp"
#include "ferngrove/shell/state.hpp"
#include "ferngrove/support/result.hpp"

namespace ferngrove::shell {

class InstanceServer;

using WindowEventHandler = std::function<void(AppHandle&, const std::string& label, const WindowEvent&)>;
using MenuEventHandler = std::function<void(AppHandle&, const std::string& id)>;
using SetupHook = std::function<support::Status<>(AppHandle&)>;

// What the access rules let through: the scope of the command's grant, if
// it has one, which the plug-in receives with the call.
struct AccessGrant {
  std::shared_ptr<const CommandScope> scope;
};
// The access rules, asked for every call of a page of the application's own
// origin before the call reaches the invoke handler: an error text rejects
// the call.
using AccessCheck = std::function<support::Result<AccessGrant>(
    std::string_view command, std::string_view window_label, std::string_view webview_label)>;

// What a run needs of the application's configuration.
// How WebKit renders pages. The default chooses from whether a GPU can be
// used (acceleration.hpp); a benchmark may set either way to compare them.
enum class Acceleration { FromGpu, Gpu, Cpu };
// Whether this machine has a GPU render node WebKit can use: what FromGpu
// decides on.
bool gpu_usable();

struct RunConfig {
  std::string identifier;
  std::vector<WindowOptions> windows;           // created at start, in order
  AssetResolver assets;                         // the app scheme's files
  std::vector<std::string_view> page_scripts;   // injected into every page
  AccessCheck access;                           // none: every command passes
  // Second starts of the application, served once the setup hook has run.
  std::shared_ptr<InstanceServer> instance;
  Acceleration acceleration = Acceleration::FromGpu;
  // How long a closing window (or a quitting application) waits for its
  // pages to write what they hold (api_scripts.hpp, kPageCloseHook).
  std::chrono::milliseconds close_flush_limit{5000};
  // The icon theme's name of the windows' icon; none: the desktop's default.
  std::string icon_name;
};

class Builder {
 public:
  Builder();
  ~Builder();
  Builder(Builder&&) noexcept;

  Builder& plugin(Plugin p);
  // Stops the process with "state for type '{}' is already being managed"
  // when T is registered twice.
  template <class T>
  Builder& manage(std::shared_ptr<T> value) {
    auto st = states_->manage<T>(std::move(value));
    if (!st.ok()) fatal(st.error());
    return *this;
  }
  Builder& register_asynchronous_uri_scheme_protocol(std::string scheme, AsyncSchemeHandler handler);
  Builder& on_window_event(WindowEventHandler handler);
  Builder& on_menu_event(MenuEventHandler handler);
  Builder& invoke_handler(InvokeHandler handler);
  Builder& setup(SetupHook hook);

  const std::vector<Plugin>& plugins() const { return plugins_; }
  std::shared_ptr<StateRegistry> states() const { return states_; }
  const InvokeHandler& invoke() const { return invoke_; }
  const MenuEventHandler& menu() const { return menu_; }
  const WindowEventHandler& window_events() const { return window_events_; }
  const SetupHook& setup_hook() const { return setup_; }

  // Runs the event loop; an error when GTK cannot start or the setup hook
  // fails.
  support::Status<> run(RunConfig config);

 private:
  friend class GtkHost;
  std::vector<Plugin> plugins_;
  std::shared_ptr<StateRegistry> states_;
  std::vector<std::pair<std::string, AsyncSchemeHandler>> schemes_;
  WindowEventHandler window_events_;
  MenuEventHandler menu_;
  InvokeHandler invoke_;
  SetupHook setup_;
};

}  // namespace ferngrove::shell
