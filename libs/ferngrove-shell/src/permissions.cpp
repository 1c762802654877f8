/*
 * Settles a web view's requests for microphone and camera. attach enables capture and connects the
 * handler, which passes the page's address, the devices wanted and the answers so far to decide.
 * That yields allow, deny or ask; asking opens a dialog whose response is remembered, then applied
 * to the waiting request. The answers live in one object shared by all views, so a choice made in
 * one window also holds in the others.
 */
#include "permissions.hpp"

#include <gtk/gtk.h>

#include <string>

#include "ferngrove/shell/scheme.hpp"

namespace ferngrove::shell::permissions {

namespace {

using Answer = Remembered::Answer;

// One run, one set of answers: every window of the application shares them.
Remembered& session() {
  // Lives until the process ends and is not written to disk.
  static Remembered r;
  return r;
}

bool app_document(std::string_view uri) {
  // The byte after the origin must be "/", so an address that merely begins with the same text,
  // such as a longer host name, fails. The size test keeps that index in range.
  return uri.size() > kAppOrigin.size() && uri.substr(0, kAppOrigin.size()) == kAppOrigin &&
         uri[kAppOrigin.size()] == '/';
}

Devices devices_of(WebKitUserMediaPermissionRequest* r) {
  return {static_cast<bool>(webkit_user_media_permission_is_for_audio_device(r)),
          static_cast<bool>(webkit_user_media_permission_is_for_video_device(r))};
}

void remember(Devices d, bool allowed) {
  Answer a = allowed ? Answer::Allowed : Answer::Refused;
  // Only the devices in this request change; an answer about the microphone leaves the camera's as
  // it was.
  if (d.audio) session().audio = a;
  if (d.video) session().video = a;
}

// Holds the request until the user answers; the dialog goes with its window.
struct Pending {
  // An owned reference, taken in ask and released in on_response.
  WebKitPermissionRequest* request;
  Devices devices;
};

void on_response(GtkDialog* dialog, int response, gpointer data) {
  auto* p = static_cast<Pending*>(data);
  // Everything but the Allow button counts as a refusal, closing the dialog with Escape included,
  // and is remembered as one.
  bool allowed = response == GTK_RESPONSE_ACCEPT;
  remember(p->devices, allowed);
  if (allowed)
    webkit_permission_request_allow(p->request);
  else
    webkit_permission_request_deny(p->request);
  g_object_unref(p->request);
  delete p;
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

void ask(WebKitWebView* view, WebKitPermissionRequest* request, Devices devices) {
  GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view));
  // GTK returns the topmost ancestor even when it is no window, so a view not yet placed in one
  // gets a dialog without a parent.
  GtkWindow* parent = gtk_widget_is_toplevel(top) ? GTK_WINDOW(top) : nullptr;
  std::string text(question(devices));
  GtkWidget* dialog = gtk_message_dialog_new(parent, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                             GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE, "%s", text.c_str());
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s",
                                           "Ferngrove remembers your answer until it quits.");
  gtk_window_set_title(GTK_WINDOW(dialog), text.c_str());
  gtk_dialog_add_buttons(GTK_DIALOG(dialog), "_Don't Allow", GTK_RESPONSE_REJECT, "_Allow", GTK_RESPONSE_ACCEPT,
                         nullptr);
  // Refusing is what Return does: agreeing takes a deliberate choice.
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_REJECT);
  // The dialog does not block: ask returns at once and the response comes later, so the request
  // needs a reference of its own until then.
  auto* p = new Pending{WEBKIT_PERMISSION_REQUEST(g_object_ref(request)), devices};
  g_signal_connect(dialog, "response", G_CALLBACK(on_response), p);
  gtk_widget_show_all(dialog);
}

gboolean on_permission_request(WebKitWebView* view, WebKitPermissionRequest* request, gpointer) {
  // Can be null before anything has loaded; it then becomes an empty address, which decide denies.
  const char* uri = webkit_web_view_get_uri(view);
  // The type test has to come before the cast below.
  if (!WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) {
    webkit_permission_request_deny(request);
    return TRUE;
  }
  auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
  Devices devices = devices_of(media);
  bool display = webkit_user_media_permission_is_for_display_device(media);
  switch (decide(uri ? uri : "", devices, display, session())) {
    case Decision::Allow:
      webkit_permission_request_allow(request);
      break;
    case Decision::Deny:
      webkit_permission_request_deny(request);
      break;
    case Decision::Ask:
      ask(view, request, devices);
      break;
  }
  // TRUE claims the request as handled, also while a dialog is still open, so that WebKit's
  // default handling does not answer it first.
  return TRUE;
}

}  // namespace

Decision decide(std::string_view document, Devices d, bool display, const Remembered& r) {
  if (display || (!d.audio && !d.video) || !app_document(document)) return Decision::Deny;
  auto refused = [](Answer a) { return a == Answer::Refused; };
  // One refused device refuses the whole request: with the microphone allowed and the camera
  // refused, asking for both is denied without a dialog.
  if ((d.audio && refused(r.audio)) || (d.video && refused(r.video))) return Decision::Deny;
  // A device not asked for counts as fine. With the microphone allowed and the camera unanswered,
  // a request for both asks again, and the new answer replaces the microphone's too.
  bool audio_ok = !d.audio || r.audio == Answer::Allowed;
  bool video_ok = !d.video || r.video == Answer::Allowed;
  return audio_ok && video_ok ? Decision::Allow : Decision::Ask;
}

std::string_view question(Devices d) {
  if (d.audio && d.video) return "Allow Ferngrove to use your microphone and camera?";
  if (d.video) return "Allow Ferngrove to use your camera?";
  // Also reached when neither device is set, but decide denies such a request before any question
  // is put.
  return "Allow Ferngrove to use your microphone?";
}

void attach(WebKitWebView* view, bool mock_devices) {
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_enable_media_stream(settings, TRUE);
  // False leaves the setting as it is and does not switch it off.
  if (mock_devices) webkit_settings_set_enable_mock_capture_devices(settings, TRUE);
  g_signal_connect(view, "permission-request", G_CALLBACK(on_permission_request), nullptr);
}

}  // namespace ferngrove::shell::permissions
