// The access rules of this build, resolved once, and the check the shell
// makes for every command a page invokes.
#pragma once

#include <span>
#include <string_view>

#include "ferngrove/context/access.hpp"
#include "ferngrove/support/result.hpp"

namespace ferngrove::context {

// The grants of this build: the default sets of the shell's core areas and
// of the http, notification, process, shell and updater plug-ins, three
// further window operations, nothing of deep-link, and the application's
// own commands that its command table lets a page call (page_commands,
// names without the "plugin:" prefix); every grant for the windows "main"
// and "w-*" and for pages of the app origin, the http commands with their
// URL scopes. An application command not among page_commands has no grant,
// so a page's call of it is refused.
AccessAuthority resolve_access_authority(std::span<const std::string_view> page_commands);

// "*" stands for any run of characters, everything else for itself.
bool label_matches(std::string_view pattern, std::string_view label);

struct AccessDecision {
  const UrlScope* scope = nullptr;  // the command's scope, when its grant has one
};

// A command passes only with a grant that fits the caller, else
// "Command {} not allowed by ACL" (the application's own commands, without
// the "plugin:" prefix, pass untouched when the authority holds no grants
// for them). `local` is whether the calling page is of the application's
// own origin.
support::Result<AccessDecision> check_access(const AccessAuthority& authority, std::string_view command,
                                             std::string_view window_label, std::string_view webview_label,
                                             bool local);

}  // namespace ferngrove::context
