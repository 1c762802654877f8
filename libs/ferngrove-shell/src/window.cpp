// A window: its content manager with the bridge and page scripts, its view,
// its GTK window, the signals each concern answers, and its end.
#include <algorithm>
#include <utility>

#include "ferngrove/shell/api_scripts.hpp"
#include "context_menu.hpp"
#include "gtk_host.hpp"
#include "ipc_call.hpp"
#include "permissions.hpp"
#include "webkit_workarounds.hpp"

namespace ferngrove::shell {
namespace {

// A window whose drop target is off takes no drag from outside the view: a
// file or link dropped from another program would load in place of the
// application. A drag the page started itself stays the page's, so
// dragging within the page keeps working. Turning the view's GTK drop
// target off altogether would end both.
bool from_outside(GtkWidget* view, GdkDragContext* ctx) { return gtk_drag_get_source_widget(ctx) != view; }

gboolean refuse_outside_motion(GtkWidget* view, GdkDragContext* ctx, gint, gint, guint time, gpointer) {
  if (!from_outside(view, ctx)) return FALSE;
  gdk_drag_status(ctx, static_cast<GdkDragAction>(0), time);
  return TRUE;
}

gboolean refuse_outside_drop(GtkWidget* view, GdkDragContext* ctx, gint, gint, guint time, gpointer) {
  if (!from_outside(view, ctx)) return FALSE;
  gtk_drag_finish(ctx, FALSE, FALSE, time);
  return TRUE;
}

void ignore_outside_leave(GtkWidget* view, GdkDragContext* ctx, guint, gpointer) {
  if (from_outside(view, ctx)) g_signal_stop_emission_by_name(view, "drag-leave");
}

void ignore_outside_data(GtkWidget* view, GdkDragContext* ctx, gint, gint, GtkSelectionData*, guint, guint, gpointer) {
  if (from_outside(view, ctx)) g_signal_stop_emission_by_name(view, "drag-data-received");
}

void refuse_outside_drops(WebKitWebView* view) {
  g_signal_connect(view, "drag-motion", G_CALLBACK(refuse_outside_motion), nullptr);
  g_signal_connect(view, "drag-drop", G_CALLBACK(refuse_outside_drop), nullptr);
  g_signal_connect(view, "drag-leave", G_CALLBACK(ignore_outside_leave), nullptr);
  g_signal_connect(view, "drag-data-received", G_CALLBACK(ignore_outside_data), nullptr);
}

// Room the window manager's title bar and frame take around the inner size;
// the work area the desktop reports leaves them in.
constexpr int kFrameAllowance = 48;

// A window opens at its own size unless the screen is smaller: then it
// takes the screen's work area less a frame, never less than its minimum,
// so that its bottom edge and title bar stay on a 1280x800 screen.
std::pair<int, int> fit_to_screen(GtkWindow* window, int width, int height, int min_width, int min_height) {
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
  GdkMonitor* monitor = display ? gdk_display_get_primary_monitor(display) : nullptr;
  if (!monitor && display && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
  if (!monitor) return {width, height};
  GdkRectangle area{};
  gdk_monitor_get_workarea(monitor, &area);
  if (area.width <= 0 || area.height <= 0) return {width, height};
  return {std::max(min_width, std::min(width, area.width - kFrameAllowance)),
          std::max(min_height, std::min(height, area.height - kFrameAllowance))};
}

}  // namespace

support::Status<> GtkHost::create_on_main(const WindowOptions& o, bool driven) {
  if (find_view(o.label)) return support::err("a webview with label `" + o.label + "` already exists");
  auto v = std::make_unique<View>();
  v->host = this;
  v->label = o.label;
  v->ucm = webkit_user_content_manager_new();
  std::string world(kBridgeWorld), handler(kIpcHandler);
  webkit_user_content_manager_register_script_message_handler_with_reply(v->ucm, handler.c_str(), world.c_str());
  v->bytes_key = random_key();
  add_page_scripts(*v);
  // The view's WebKitSettings belong here, before its first load.
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_hardware_acceleration_policy(settings, acceleration_);
  webkit_workarounds::disable_view_transitions(settings);
  v->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager", v->ucm,
                                         "settings", settings, "is-controlled-by-automation",
                                         static_cast<gboolean>(driven), nullptr));
  g_object_unref(settings);
  v->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(v->window), o.title.c_str());
  const auto [width, height] = fit_to_screen(GTK_WINDOW(v->window), static_cast<int>(o.width), static_cast<int>(o.height),
                                             static_cast<int>(o.min_width.value_or(0)), static_cast<int>(o.min_height.value_or(0)));
  gtk_window_set_default_size(GTK_WINDOW(v->window), width, height);
  if (o.min_width || o.min_height) {
    GdkGeometry g{};
    g.min_width = static_cast<int>(o.min_width.value_or(0));
    g.min_height = static_cast<int>(o.min_height.value_or(0));
    gtk_window_set_geometry_hints(GTK_WINDOW(v->window), nullptr, &g, GDK_HINT_MIN_SIZE);
  }
  if (o.position) gtk_window_move(GTK_WINDOW(v->window), static_cast<int>(o.position->x), static_cast<int>(o.position->y));
  gtk_container_add(GTK_CONTAINER(v->window), GTK_WIDGET(v->view));
  if (!o.drag_drop) refuse_outside_drops(v->view);
  connect_signals(*v);
  permissions::attach(v->view, automated_);

  std::string uri = std::string(kAppOrigin) + "/" + o.url;
  webkit_web_view_load_uri(v->view, uri.c_str());
  {
    std::lock_guard lock(labels_mu_);
    labels_.push_back(o.label);
  }
  View* raw = v.get();
  views_.push_back(std::move(v));
  gtk_widget_show_all(raw->window);
  if (o.focused) gtk_window_present(GTK_WINDOW(raw->window));
  return support::ok_unit;
}

// No script of ours enters a document of another origin: without the
// relay, nothing there can reach the message handler.
void GtkHost::add_page_scripts(View& v) {
  const std::string app_pattern = std::string(kAppOrigin) + "/*";
  const char* const app_pages[] = {app_pattern.c_str(), nullptr};
  std::string world(kBridgeWorld);
  std::string bridge(bridge_script(v.bytes_key));
  WebKitUserScript* s = webkit_user_script_new_for_world(bridge.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                         WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world.c_str(),
                                                         app_pages, nullptr);
  webkit_user_content_manager_add_script(v.ucm, s);
  webkit_user_script_unref(s);
  for (std::string_view text : config_.page_scripts) {
    std::string t(text);
    WebKitUserScript* p = webkit_user_script_new(t.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                 WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, app_pages, nullptr);
    webkit_user_content_manager_add_script(v.ucm, p);
    webkit_user_script_unref(p);
  }
}

// Every signal of a window and its view, by the file that answers it.
// destroyed() disconnects whatever carries the view as its data.
void GtkHost::connect_signals(View& v) {
  View* data = &v;
  // ipc.cpp
  std::string message = "script-message-with-reply-received::" + std::string(kIpcHandler);
  g_signal_connect(v.ucm, message.c_str(), G_CALLBACK(&GtkHost::on_script_message), data);
  // window.cpp
  g_signal_connect(v.window, "destroy", G_CALLBACK(&GtkHost::on_destroy), data);
  g_signal_connect(v.window, "focus-in-event", G_CALLBACK(&GtkHost::on_focus_in), data);
  g_signal_connect(v.window, "focus-out-event", G_CALLBACK(&GtkHost::on_focus_out), data);
  // closing.cpp
  g_signal_connect(v.window, "delete-event", G_CALLBACK(&GtkHost::on_delete), data);
  // context_menu.hpp
  g_signal_connect(v.view, "context-menu", G_CALLBACK(&GtkHost::on_context_menu), nullptr);
  // navigation.cpp
  g_signal_connect(v.view, "load-changed", G_CALLBACK(&GtkHost::on_load_changed), data);
  g_signal_connect(v.view, "decide-policy", G_CALLBACK(&GtkHost::on_decide_policy), nullptr);
  g_signal_connect(v.view, "load-failed", G_CALLBACK(&GtkHost::on_load_failed), nullptr);
}

gboolean GtkHost::on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult* hit,
                                  gpointer) {
  const bool editable = webkit_hit_test_result_context_is_editable(hit);
  const bool selection = webkit_hit_test_result_context_is_selection(hit);
  return !context_menu::keep_editing(menu, editable, selection);
}

gboolean GtkHost::on_focus_in(GtkWidget*, GdkEvent*, gpointer data) {
  auto* v = static_cast<View*>(data);
  v->host->window_event(v->label, {WindowEvent::Kind::Focused, true});
  return FALSE;
}

gboolean GtkHost::on_focus_out(GtkWidget*, GdkEvent*, gpointer data) {
  auto* v = static_cast<View*>(data);
  v->host->window_event(v->label, {WindowEvent::Kind::Focused, false});
  return FALSE;
}

void GtkHost::on_destroy(GtkWidget*, gpointer data) {
  auto* v = static_cast<View*>(data);
  v->host->destroyed(v);
}

void GtkHost::window_event(const std::string& label, const WindowEvent& e) {
  if (builder_.window_events_) builder_.window_events_(*this, label, e);
}

void GtkHost::destroyed(View* v) {
  std::string label = v->label;
  g_signal_handlers_disconnect_by_data(v->ucm, v);
  g_signal_handlers_disconnect_by_data(v->view, v);
  g_object_unref(v->ucm);
  {
    std::lock_guard lock(labels_mu_);
    std::erase(labels_, label);
  }
  std::erase_if(views_, [v](const std::unique_ptr<View>& p) { return p.get() == v; });
  page_gone(label);
  if (tearing_down_) return;
  window_event(label, {WindowEvent::Kind::Destroyed, false});
  if (views_.empty() && loop_) g_main_loop_quit(loop_);
}

}  // namespace ferngrove::shell
