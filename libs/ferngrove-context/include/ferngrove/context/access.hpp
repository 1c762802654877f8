// The access rules of the shell's plug-in commands: the record that
// resolve_access_authority() fills and check_access() consults before every
// plug-in call.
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
  std::map<std::string, std::vector<CommandGrant>> allowed_commands;  // "plugin:area|cmd"
  std::map<std::string, std::vector<CommandGrant>> denied_commands;
  std::map<uint64_t, UrlScope> command_scopes;
  std::vector<UrlScope> global_scopes;
  // The application declares no manifest of its own, so its commands are
  // never looked up here.
  bool application_manifest_present = false;
};

}  // namespace ferngrove::context
