/*
 * Builds the table of commands that pages may call and decides each call against it. The grants
 * come from a fixed list of areas and from the names the caller passes in, and are stored under
 * the exact command string a page sends. A check finds the grants by that string, then compares
 * the page's origin and its window and webview labels with each one. Checking only reads the
 * authority, and the decision may point into it, so the authority must outlive the decision.
 */
#include "ferngrove/context/access_rules.hpp"

#include <initializer_list>
#include <string>

#include "ferngrove/support/glob.hpp"

namespace ferngrove::context {
namespace {

struct Area {
  std::string_view name;
  std::initializer_list<std::string_view> commands;
};

// The granted commands by area, as the default sets (and the three added
// window operations) name them.
const Area kGranted[] = {
    {"app", {"bundle_type", "identifier", "name", "register_listener", "remove_listener", "version",
             "shell_version"}},
    {"event", {"emit", "emit_to", "listen", "unlisten"}},
    {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
    {"menu", {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new", "popup",
              "prepend", "remove", "remove_at", "set_accelerator", "set_as_app_menu", "set_as_help_menu_for_nsapp",
              "set_as_window_menu", "set_as_windows_menu_for_nsapp", "set_checked", "set_enabled", "set_icon",
              "set_text", "text"}},
    {"path", {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
              "resolve_directory"}},
    {"resources", {"close"}},
    {"tray", {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_menu",
              "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"}},
    {"webview", {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
    {"window", {"available_monitors", "current_monitor", "cursor_position", "get_all_windows", "inner_position",
                "inner_size", "internal_toggle_maximize", "is_always_on_top", "is_closable", "is_decorated",
                "is_enabled", "is_focused", "is_fullscreen", "is_maximizable", "is_maximized", "is_minimizable",
                "is_minimized", "is_resizable", "is_visible", "monitor_from_point", "outer_position", "outer_size",
                "primary_monitor", "scale_factor", "theme", "title", "set_focus", "set_theme", "unminimize"}},
    {"http", {"fetch", "fetch_cancel", "fetch_cancel_body", "fetch_read_body", "fetch_send"}},
    {"notification", {"batch", "cancel", "check_permissions", "create_channel", "delete_channel", "get_active",
                      "get_pending", "is_permission_granted", "list_channels", "notify", "permission_state",
                      "register_action_types", "register_listener", "remove_active", "request_permission",
                      "show"}},
    {"process", {"exit", "restart"}},
    {"shell", {"open"}},
    {"updater", {"check", "download", "download_and_install", "install"}},
};

// Scope ids of the http commands; the five scopes are equal.
const std::pair<std::string_view, uint64_t> kHttpScopes[] = {
    {"fetch", 1}, {"fetch_cancel", 2}, {"fetch_send", 3}, {"fetch_read_body", 4}, {"fetch_cancel_body", 5}};

// Fills only the allow list and leaves deny empty. Each entry is an object with a "url" member,
// the one form read_url_patterns() accepts.
UrlScope http_scope() {
  UrlScope s;
  for (std::string_view url : {"https://*", "https://**", "http://*", "http://**", "http://localhost:*",
                               "http://localhost:*/**"}) {
    support::json::Value entry = support::json::Value::object();
    entry.set("url", url);
    s.allow.push_back(std::move(entry));
  }
  return s;
}

std::string not_allowed(std::string_view command) { return "Command " + std::string(command) + " not allowed by ACL"; }

}  // namespace

// Keys must be spelled exactly as check_access() looks them up: area "http" with command "fetch"
// becomes "plugin:http|fetch" and carries scope id 1, while an application command is stored under
// its bare name.
AccessAuthority resolve_access_authority(std::span<const std::string_view> page_commands) {
  AccessAuthority a;
  for (const Area& area : kGranted) {
    for (std::string_view cmd : area.commands) {
      CommandGrant g;
      g.local = true;
      g.window_patterns = {"main", "w-*"};
      // Grants of other areas keep an empty scope_id, so their decisions carry a null scope.
      if (area.name == "http")
        for (auto [name, id] : kHttpScopes)
          if (name == cmd) g.scope_id = id;
      // Appending means that a command listed twice gets a second grant and keeps the first.
      a.allowed_commands["plugin:" + std::string(area.name) + "|" + std::string(cmd)].push_back(std::move(g));
    }
  }
  // Uses the same ids the grants received above; check_access() reaches a scope only through this
  // map.
  for (auto [name, id] : kHttpScopes) a.command_scopes[id] = http_scope();
  // The same for every window: each shows the whole front end.
  for (std::string_view cmd : page_commands) {
    CommandGrant g;
    g.local = true;
    g.window_patterns = {"main", "w-*"};
    a.allowed_commands[std::string(cmd)].push_back(std::move(g));
  }
  // Set even when page_commands is empty: without it check_access() would let every command
  // lacking the "plugin:" prefix through before looking for a grant.
  a.application_manifest_present = true;
  return a;
}

bool label_matches(std::string_view pattern, std::string_view label) {
  return support::glob_match(pattern, label);
}

// The order matters: the pass for unmanaged application commands comes first, then denials, then
// grants. A command with no entry and one whose grants all fail to fit the caller get the same
// error text.
support::Result<AccessDecision> check_access(const AccessAuthority& authority, std::string_view command,
                                             std::string_view window_label, std::string_view webview_label,
                                             bool local) {
  constexpr std::string_view kPrefix = "plugin:";
  if (command.substr(0, kPrefix.size()) != kPrefix && !authority.application_manifest_present)
    return AccessDecision{};
  std::string key(command);
  // The presence of the key is enough to refuse; the patterns and origin flag of the denied
  // entries are not read.
  if (authority.denied_commands.count(key)) return support::err(not_allowed(command));
  auto it = authority.allowed_commands.find(key);
  if (it == authority.allowed_commands.end()) return support::err(not_allowed(command));
  // The first grant that fits decides, and its scope is the one returned, so the order of grants
  // matters when their scopes differ.
  for (const CommandGrant& g : it->second) {
    // The flags must be equal: a grant for local pages does not serve a remote page, nor the
    // reverse.
    if (g.local != local) continue;
    // One matching pattern from either list is enough, and a grant with both lists empty fits no
    // caller. With "main" and "w-*", window "w-3" fits whatever its webview label is.
    bool fits = false;
    for (const auto& p : g.window_patterns) fits = fits || label_matches(p, window_label);
    for (const auto& p : g.webview_patterns) fits = fits || label_matches(p, webview_label);
    if (!fits) continue;
    AccessDecision d;
    if (g.scope_id) {
      auto s = authority.command_scopes.find(*g.scope_id);
      // Points at the map's own element, so the scope must not be copied out of a temporary
      // authority or used after its entry is erased.
      if (s != authority.command_scopes.end()) d.scope = &s->second;
    }
    return d;
  }
  return support::err(not_allowed(command));
}

}  // namespace ferngrove::context
