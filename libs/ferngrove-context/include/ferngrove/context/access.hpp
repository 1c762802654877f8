// The access rules of the commands a page may call: the record that
// resolve_access_authority() fills and check_access() consults before every
// call.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "ferngrove/support/json.hpp"

namespace ferngrove::context {

struct CommandGrant {
  bool local = true;  // pages of the application's own origin
  std::vector<std::string> window_patterns;
  std::vector<std::string> webview_patterns;
  std::optional<uint64_t> scope_id;
};

struct UrlScope {
  std::vector<support::json::Value> allow;
  std::vector<support::json::Value> deny;
};

struct Permission {
  std::string identifier;
  std::vector<std::string> allow;
  std::vector<std::string> deny;
};

struct PermissionManifest {
  std::string name;
  std::vector<std::string> default_permissions;
  std::vector<Permission> permissions;
};

struct AccessAuthority {
  std::map<std::string, PermissionManifest> permission_manifests;
  // "plugin:area|cmd" for the plug-ins, the bare name for the application's
  // own commands
  std::map<std::string, std::vector<CommandGrant>> allowed_commands;
  std::map<std::string, std::vector<CommandGrant>> denied_commands;
  std::map<uint64_t, UrlScope> command_scopes;
  std::vector<UrlScope> global_scopes;
  // Whether the application's own commands are looked up here too; without
  // it they pass unchecked.
  bool application_manifest_present = false;
};

}  // namespace ferngrove::context
