// Reach into a running GTK host from tests and benchmarks (never used by
// the application itself).
#pragma once

#include <string_view>

#include "ferngrove/shell/host.hpp"

typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitUserContentManager WebKitUserContentManager;

namespace ferngrove::shell::testing {

// nullptr when the host is not the GTK host or has no such window.
WebKitWebView* web_view(AppHandle& app, std::string_view label);
WebKitUserContentManager* content_manager(AppHandle& app, std::string_view label);

}  // namespace ferngrove::shell::testing
