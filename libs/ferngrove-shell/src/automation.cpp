/*
 * Looks for the automation switch in the process's own command line and passes a driver's window
 * requests to the application through two chained signals. The context's session-start signal
 * connects the session's view request, and both carry the same heap-allocated callback. Without
 * FG_AUTOMATION both public functions do nothing.
 */
#include "automation.hpp"

#ifdef FG_AUTOMATION
#include <fstream>
#include <iterator>
#include <string>
#endif

namespace ferngrove::shell::automation {

#ifdef FG_AUTOMATION

namespace {

WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer data) {
  return (*static_cast<std::function<WebKitWebView*()>*>(data))();
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "ferngrove");
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  // The session only borrows the callback; the context's handler owns it.
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), data);
}

}  // namespace

bool requested() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Arguments end in NUL, and starting at the first NUL skips the program name. For
  // "app\0--automation\0", start is 3 and end 16, so the 12 characters from 4 are compared.
  for (size_t start = all.find('\0'); start != std::string::npos && start + 1 < all.size();) {
    size_t end = all.find('\0', start + 1);
    if (all.compare(start + 1, end - start - 1, "--automation") == 0) return true;
    start = end;
  }
  return false;
}

void allow(WebKitWebContext* context, std::function<WebKitWebView*()> create) {
  webkit_web_context_set_automation_allowed(context, TRUE);
  // Lives as long as the context, which lives as long as the process.
  auto* callback = new std::function<WebKitWebView*()>(std::move(create));
  g_signal_connect_data(
      context, "automation-started", G_CALLBACK(on_automation_started), callback,
      [](gpointer p, GClosure*) { delete static_cast<std::function<WebKitWebView*()>*>(p); },
      GConnectFlags(0));
}

#else

bool requested() { return false; }
void allow(WebKitWebContext*, std::function<WebKitWebView*()>) {}

#endif

}  // namespace ferngrove::shell::automation
