// What a window shows: the application and nothing else. Links away from it
// go to the desktop; a new document of a page ends what the old one had.
#include "navigation.hpp"

#include <cstdio>

#include "ferngrove/glib/ownership.hpp"
#include "ferngrove/support/url.hpp"
#include "gtk_host.hpp"

namespace ferngrove::shell {

bool is_app_uri(std::string_view uri) {
  return uri.size() > kAppOrigin.size() && uri.substr(0, kAppOrigin.size()) == kAppOrigin &&
         uri[kAppOrigin.size()] == '/';
}

bool is_app_blob_uri(std::string_view uri) {
  constexpr std::string_view blob = "blob:";
  return uri.starts_with(blob) && is_app_uri(uri.substr(blob.size()));
}

bool leaves_for_desktop(std::string_view uri) {
  auto url = support::url::parse(uri);
  return url.ok() && (url->scheme() == "http" || url->scheme() == "https" || url->scheme() == "mailto");
}

namespace {

void open_on_desktop(const std::string& uri) {
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) {
    const std::string why = error ? glib::take_message(error) : "no handler";
    std::fprintf(stderr, "cannot open %s: %s\n", uri.c_str(), why.c_str());
  }
}

}  // namespace

void GtkHost::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  if (event != WEBKIT_LOAD_COMMITTED) return;
  // A new document has not listened to anything yet, and the one it
  // replaced wants nothing further of the plug-ins. A load that starts but
  // never commits (a download, a refused navigation) leaves the page as
  // it was.
  auto* v = static_cast<View*>(data);
  const char* uri = webkit_web_view_get_uri(v->view);
  v->app_document = uri && is_app_uri(uri);
  v->events.new_document();
  v->host->page_gone(v->label);
  v->host->window_event(v->label, {WindowEvent::Kind::PageReplaced, false});
}

// The window shows the application and nothing else. A link away from it
// goes to the desktop's handler (as the front end sends its own clicks);
// pages open no windows of their own. Whether a navigation is the main
// frame's is known only once its answer arrives: frames may show what the
// page's security policy lets them, the window itself only the app origin.
gboolean GtkHost::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    auto* answer = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    if (!webkit_response_policy_decision_is_main_frame_main_resource(answer)) return FALSE;
    const char* uri = webkit_uri_response_get_uri(webkit_response_policy_decision_get_response(answer));
    if (uri && (is_app_uri(uri) || std::string_view(uri) == "about:blank")) return FALSE;
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* target = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  std::string uri = target ? target : "";
  bool link = webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
  bool leaves = !is_app_uri(uri);
  // An export the page offers as a link to its own blob is a file to save
  // (downloads.cpp), never a document to show.
  if (link && is_app_blob_uri(uri)) {
    webkit_policy_decision_download(decision);
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && !(leaves && link)) return FALSE;
  webkit_policy_decision_ignore(decision);
  if (leaves && (link || webkit_navigation_action_is_user_gesture(action)) && leaves_for_desktop(uri))
    open_on_desktop(uri);
  return TRUE;
}

// A failed load away from the application keeps the page that is shown
// instead of WebKit's error page.
gboolean GtkHost::on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError*, gpointer) {
  return uri && !is_app_uri(uri);
}

void GtkHost::page_gone(const std::string& label) {
  for (const Plugin& p : builder_.plugins_)
    if (p.window_gone) p.window_gone(label);
}

}  // namespace ferngrove::shell
