/*
 * Loads the application context and reshapes it into the types the shell runs with. The loaded
 * record sits behind one shared pointer that the asset resolver and the access check also hold, so
 * both work on the same immutable data for as long as the shell keeps them. build_app_context()
 * comes first; run_config() then copies its result.
 */
#include "app_context.hpp"

#include <map>

#include "ferngrove/context/access_rules.hpp"
#include "ferngrove/context/context.hpp"
#include "ferngrove/context/serve.hpp"
#include "ferngrove/shell/api_scripts.hpp"
#include "lib.hpp"

namespace ferngrove_lib {

namespace context = ferngrove::context;

namespace {

shell::WindowOptions window_options(const context::WindowSettings& w) {
  shell::WindowOptions o;
  o.label = w.label;
  o.url = w.url;
  o.title = w.title;
  o.width = w.width;
  o.height = w.height;
  o.min_width = w.min_width;
  o.min_height = w.min_height;
  // A position needs both coordinates; with only x or only y set, it is left unset.
  if (w.x && w.y) o.position = shell::LogicalPosition{*w.x, *w.y};
  o.drag_drop = w.drag_drop_enabled;
  o.focused = w.focus;
  return o;
}

}  // namespace

ferngrove::support::Result<AppContext> build_app_context() {
  FG_TRY(auto built, context::build_application_context(context::embedded_front_end(), shell::global_api_scripts(),
                                                         page_commands()));
  auto ctx = std::make_shared<const context::ApplicationContext>(std::move(built));
  AppContext out;
  out.context = ctx;
  out.identifier = ctx->config.identifier;
  for (const auto& w : ctx->config.windows)
    if (w.create) out.windows.push_back(window_options(w));
  if (ctx->config.global_api_object) out.page_scripts = ctx->scripts;
  // Capturing ctx by value lets the resolver outlive the AppContext it was copied from.
  out.assets = [ctx](std::string_view path) -> ferngrove::support::Result<shell::ServedAsset> {
    context::ServedResponse r = context::serve(*ctx, path);
    shell::ServedAsset a;
    a.status = static_cast<uint16_t>(r.status);
    a.mime_type = std::move(r.mime);
    for (auto& [name, value] : r.headers) a.headers.push_back({std::move(name), std::move(value)});
    a.body = std::move(r.body);
    return a;
  };
  // The aliasing constructor points at the access member but shares ownership of the whole
  // context, so the rules are not copied.
  out.access = access_check(std::shared_ptr<const context::AccessAuthority>(ctx, &ctx->access));
  return out;
}

// Scopes are looked up by address, so a decision's scope must be an element of this authority's
// command_scopes; at() throws for a pointer from elsewhere. The returned function holds the
// authority, which keeps those addresses valid. A decision without a scope leaves the grant's
// scope untouched.
shell::AccessCheck access_check(std::shared_ptr<const context::AccessAuthority> authority) {
  // The scopes in the shell's own form, made once: every call of a scoped
  // command shares its grant's.
  std::map<const context::UrlScope*, std::shared_ptr<const shell::CommandScope>> scopes;
  for (const auto& [id, s] : authority->command_scopes)
    scopes.emplace(&s, std::make_shared<const shell::CommandScope>(shell::CommandScope{s.allow, s.deny}));
  // Only the application's own pages reach the handler (the shell refuses
  // other origins first), so every call is of the local context.
  return [authority, scopes = std::move(scopes)](
             std::string_view command, std::string_view window,
             std::string_view webview) -> ferngrove::support::Result<shell::AccessGrant> {
    auto decided = context::check_access(*authority, command, window, webview, /*local=*/true);
    if (!decided.ok()) return ferngrove::support::err(decided.error());
    shell::AccessGrant grant;
    if (decided->scope) grant.scope = scopes.at(decided->scope);
    return grant;
  };
}

shell::RunConfig run_config(const AppContext& context) {
  shell::RunConfig config;
  config.identifier = context.identifier;
  config.windows = context.windows;
  config.assets = context.assets;
  config.page_scripts = context.page_scripts;
  config.access = context.access;
  return config;
}

}  // namespace ferngrove_lib
