// The one immutable record start-up builds and hands to the shell.
#pragma once

#include <span>
#include <string_view>
#include <vector>

#include "ferngrove/context/access.hpp"
#include "ferngrove/context/config.hpp"
#include "ferngrove/context/embedded.hpp"
#include "ferngrove/context/icon.hpp"
#include "ferngrove/context/package.hpp"
#include "ferngrove/support/result.hpp"

namespace ferngrove::context {

struct ApplicationContext {
  ApplicationConfig config;
  PackageRecord package;
  WindowIcon default_window_icon;
  const EmbeddedFiles* files = nullptr;  // constant data, never null once built
  AccessAuthority access;
  std::vector<std::string_view> scripts;  // global API scripts, in injection order
};

// Touches no disk, network or user interface. Fails only when a compiled-in
// value (the development URL, the version) does not parse. The scripts are
// the shell's and its plug-ins' page interfaces; they must outlive the
// context (static texts). page_commands are the application's own commands
// a page may call (resolve_access_authority).
support::Result<ApplicationContext> build_application_context(
    const EmbeddedFiles& files, std::span<const std::string_view> global_api_scripts,
    std::span<const std::string_view> page_commands);

}  // namespace ferngrove::context
