/*
 * Gathers the compiled-in settings, window, plug-in trees, access rules, icon and scripts into one
 * context. The development URL and the version are parsed on the way, and a failure of either
 * returns an error instead of a partly filled context. The embedded files and script texts are
 * referred to, not copied.
 */
#include "ferngrove/context/context.hpp"

#include "ferngrove/context/access_rules.hpp"

#include "ferngrove/context/settings.hpp"

namespace ferngrove::context {
namespace {

using support::json::Array;
using support::json::Object;
using support::json::Value;

WindowSettings main_window() {
  WindowSettings w;
  // Must keep matching a window pattern in resolve_access_authority(), which grants commands to
  // "main" and "w-*"; under another label the window's calls would be refused.
  w.label = "main";
  w.url = "index.html";
  w.title = std::string(settings::kProductName);
  w.width = 1200;
  w.height = 800;
  w.min_width = 800;
  w.min_height = 600;
  w.drag_drop_enabled = false;
  return w;
}

PluginSettings plugin_settings() {
  PluginSettings p;
  p.emplace("deep-link", Value(Object{
                             {"desktop", Value(Object{{"schemes", Value(Array{Value("ferngrove")})}})},
                             {"mobile", Value(Array{})},
                         }));
  // The double-braced parts stay in the string as literal text; nothing here fills them in.
  const std::string endpoint = "https://" + std::string(settings::kReleaseHost) +
                               "/latest/update-{{target}}-{{arch}}.json";
  p.emplace("updater", Value(Object{
                           {"endpoints", Value(Array{Value(endpoint)})},
                           {"pubkey", Value(settings::kUpdaterPubkey)},
                           {"windows", Value(Object{{"installMode", Value("passive")}})},
                       }));
  return p;
}

}  // namespace

support::Result<ApplicationContext> build_application_context(
    const EmbeddedFiles& files, std::span<const std::string_view> global_api_scripts,
    std::span<const std::string_view> page_commands) {
  ApplicationContext ctx;
  ApplicationConfig& c = ctx.config;

  c.windows.push_back(main_window());
  c.security.csp = content_security_policy();
  // Checked before value() is taken, and the error names the offending text along with the
  // parser's message.
  auto dev_url = support::url::parse(settings::kDevUrl);
  if (!dev_url.ok())
    return support::err("invalid development URL " + std::string(settings::kDevUrl) + ": " +
                        dev_url.error());
  c.build.dev_url = std::move(dev_url).value();
  c.build.frontend_dist = "../dist";
  c.bundle.icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                    "icons/icon.icns", "icons/icon.ico"};
  c.global_api_object = true;
  c.plugins = plugin_settings();
  c.identifier = std::string(settings::kIdentifier);
  c.product_name = std::string(settings::kProductName);
  c.version = std::string(settings::kVersion);

  // Keeps only the address, so the caller's object must outlive the context.
  ctx.files = &files;

  ctx.package.name = "ferngrove";
  // Parsed from the same constant as the config's version text above, so the two agree.
  FG_TRY(ctx.package.version, parse_semver(settings::kVersion));
  ctx.package.authors = std::string(settings::kAuthors);
  ctx.package.description =
      std::string(settings::kProductName) + " \u2014 " + std::string(settings::kTagline);
  ctx.package.lib_name = "ferngrove";

  ctx.access = resolve_access_authority(page_commands);

  ctx.default_window_icon = default_window_icon();
  // Copies the views in the caller's order, which is the injection order.
  ctx.scripts.assign(global_api_scripts.begin(), global_api_scripts.end());
  return ctx;
}

}  // namespace ferngrove::context
