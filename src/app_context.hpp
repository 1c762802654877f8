// The application context as the shell runs it: built once on the start-up
// thread, then turned into the shell's run configuration.
#pragma once

#include <memory>
#include <string>

#include "command.hpp"
#include "ferngrove/context/access.hpp"
#include "ferngrove/shell/app.hpp"
#include "ferngrove/support/result.hpp"

namespace ferngrove_lib {

struct AppContext {
  std::shared_ptr<const void> context;  // the manifest record, kept alive for serving
  std::string identifier;
  std::vector<shell::WindowOptions> windows;
  shell::AssetResolver assets;
  std::vector<std::string_view> page_scripts;  // static texts
  shell::AccessCheck access;                   // the build's access rules
};

ferngrove::support::Result<AppContext> build_app_context();
// The shell's access check over the authority: the application's pages are
// of the local context, and a grant's URL scope goes with the call.
shell::AccessCheck access_check(std::shared_ptr<const ferngrove::context::AccessAuthority> authority);
shell::RunConfig run_config(const AppContext& context);

}  // namespace ferngrove_lib
