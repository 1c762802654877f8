// The compiled-in application configuration. Everything here is data that
// the shell and its plug-ins read; nothing changes while the process runs.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "ferngrove/support/json.hpp"
#include "ferngrove/support/result.hpp"
#include "ferngrove/support/url.hpp"

namespace ferngrove::context {

struct BuildSettings {
  std::string frontend_dist;  // relative folder of the built front end
  support::url::Url dev_url;  // the development server
};

struct BundleSettings {
  std::vector<std::string> icons;
};

// Sizes in logical pixels.
struct WindowSettings {
  std::string label;
  std::string url;  // an in-app page
  std::string title;
  double width = 800;
  double height = 600;
  std::optional<double> min_width, min_height;
  std::optional<double> max_width, max_height;
  std::optional<double> x, y;
  bool drag_drop_enabled = true;
  bool create = true;
  bool center = false;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool fullscreen = false;
  bool maximized = false;
  bool visible = true;
  bool decorations = true;
  bool focus = true;
  bool transparent = false;
};

struct SecuritySettings {
  std::optional<std::string> csp;
  std::optional<std::string> dev_csp;
  // Directives the shell must leave exactly as configured when it widens a
  // page's policy with hashes and nonces.
  std::vector<std::string> exempt_directives;
};

// Plug-in name -> the settings tree that plug-in reads when it starts.
using PluginSettings = std::map<std::string, support::json::Value>;

struct ApplicationConfig {
  std::optional<std::string> product_name;
  std::optional<std::string> version;
  std::string identifier;
  BuildSettings build;
  BundleSettings bundle;
  std::vector<WindowSettings> windows;
  SecuritySettings security;
  bool global_api_object = false;  // inject the global API scripts
  PluginSettings plugins;

  const WindowSettings* window(std::string_view label) const;
};

// The 13-directive content-security policy of the pages.
std::string content_security_policy();

}  // namespace ferngrove::context
