// The one web context of the run: its data folders, the app scheme and the
// asynchronous schemes (secure, CORS-enabled), and WebDriver sessions in
// the automation copy.
#include "acceleration.hpp"
#include "automation.hpp"
#include "downloads.hpp"
#include "gtk_host.hpp"

namespace ferngrove::shell {

support::Status<> GtkHost::make_context() {
  FG_TRY(auto data, app_data_dir());
  FG_TRY(auto cache, app_cache_dir());
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
      "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
  context_ = webkit_web_context_new_with_website_data_manager(manager);
  switch (config_.acceleration) {
    case Acceleration::FromGpu:
      acceleration_ = acceleration::policy_for(acceleration::render_nodes());
      break;
    case Acceleration::Gpu:
      acceleration_ = WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS;
      break;
    case Acceleration::Cpu:
      acceleration_ = WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER;
      break;
  }
  g_object_unref(manager);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
  std::string app(kAppScheme);
  webkit_security_manager_register_uri_scheme_as_secure(security, app.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, app.c_str());
  webkit_web_context_register_uri_scheme(context_, app.c_str(), &GtkHost::on_app_request, this, nullptr);
  downloads::attach(context_, this);
  if (automated_) automation::allow(context_, [this] { return driven_window(); });
  for (auto& [scheme, handler] : builder_.schemes_) {
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
    webkit_web_context_register_uri_scheme(context_, scheme.c_str(), &GtkHost::on_async_request,
                                           new SchemeEntry{this, &handler},
                                           [](gpointer p) { delete static_cast<SchemeEntry*>(p); });
  }
  return support::ok_unit;
}

// A window for a WebDriver session: the start-up windows first, in order,
// then further application windows ("w-" labels, with the grants of any
// window the application opens; never a number the application hands out).
WebKitWebView* GtkHost::driven_window() {
  WindowOptions o;
  if (!awaiting_driver_.empty()) {
    o = awaiting_driver_.front();
    awaiting_driver_.pop_front();
  } else {
    o.label = "w-automation-" + std::to_string(views_.size());
    o.title = "ferngrove";
  }
  if (!create_on_main(o, true).ok()) return nullptr;
  return find_view(o.label)->view;
}

}  // namespace ferngrove::shell
