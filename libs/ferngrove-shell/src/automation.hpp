// WebDriver automation of the application's windows, for end-to-end tests
// only. The shell library always carries the inert form of these two
// functions; a test copy of the program links the form compiled with
// FG_AUTOMATION in its place (tests/frontend). The product never allows
// automation.
#pragma once

#include <webkit2/webkit2.h>

#include <functional>

namespace ferngrove::shell::automation {

// True only in an automation build started with "--automation" (as
// WebKitWebDriver is told to start it).
bool requested();

// Lets a driver start sessions on `context`; each browsing context the
// driver asks for is a window made by `create`, which returns its view
// (constructed as controlled by automation) or null.
void allow(WebKitWebContext* context, std::function<WebKitWebView*()> create);

}  // namespace ferngrove::shell::automation
