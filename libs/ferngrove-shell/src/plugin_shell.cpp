// The shell plug-in: "open" only. Running child processes is not offered,
// and only web, mail and telephone URLs go to the desktop: a file path or
// any other scheme would let a page start local programs.
#include <gio/gio.h>

#include "ferngrove/shell/host.hpp"
#include "ferngrove/shell/plugin_shell.hpp"
#include "ferngrove/shell/plugins.hpp"
#include "ferngrove/support/url.hpp"

namespace ferngrove::shell {

support::Result<std::string> openable_url(std::string_view text) {
  auto refused = [&] {
    return support::err("shell open: '" + std::string(text) + "' is not an http, https, mailto or tel URL");
  };
  auto url = support::url::parse(text);
  if (!url.ok()) return refused();
  const std::string& scheme = url->scheme();
  if (scheme != "http" && scheme != "https" && scheme != "mailto" && scheme != "tel") return refused();
  return url->href();
}

namespace {

bool shell_commands(AppHandle&, std::string_view command, InvokeRequest& request, std::shared_ptr<Resolver> r) {
  if (command != "open") return false;
  const Json* path = request.body.is_bytes() ? nullptr : request.body.json().find("path");
  if (path == nullptr || !path->is_string()) {
    r->reject(Json("shell open: the argument `path` must be a string"));
    return true;
  }
  auto url = openable_url(path->as_string());
  if (!url.ok()) {
    r->reject(Json(url.error()));
    return true;
  }
  // GIO looks the handler up and spawns it; both belong on the event loop.
  AppHandle::run_on_main([url = std::move(url).value(), r] {
    GError* error = nullptr;
    if (g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) {
      r->resolve(Json());
    } else {
      r->reject(Json(std::string("shell open: ") + (error ? error->message : "no handler")));
      if (error) g_error_free(error);
    }
  });
  return true;
}

}  // namespace

Plugin shell_plugin() { return {"shell", {}, shell_commands}; }

}  // namespace ferngrove::shell
