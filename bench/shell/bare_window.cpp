// bare-window WIDTH HEIGHT cpu|default
//
// The anchor of first-screen-bench: the least a WebKitGTK program can do to
// show a page. One GTK window of the given inner size holding one web view
// with WebKit's own settings and a trivial page given as a string, nothing
// else (no context of its own, no scheme, no script). With "cpu" it paints
// as the product does on a machine without a usable GPU (acceleration
// policy NEVER and the DMA-BUF renderer off), so the two differ only by
// what the product itself adds.
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <cstring>

namespace {

constexpr const char* kPage =
    "<!doctype html><html><head><meta charset=\"utf-8\"><title>bare</title></head>"
    "<body><h1>A bare window</h1><p>A trivial page.</p></body></html>";

}  // namespace

int main(int argc, char** argv) {
  const int width = argc > 1 ? std::atoi(argv[1]) : 1200;
  const int height = argc > 2 ? std::atoi(argv[2]) : 800;
  const bool cpu = argc > 3 && std::strcmp(argv[3], "cpu") == 0;
  if (cpu) setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
  gtk_init(&argc, &argv);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), width, height);
  gtk_window_set_title(GTK_WINDOW(window), "bare");
  GtkWidget* view = webkit_web_view_new();
  if (cpu)
    webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view)),
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), kPage, nullptr);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
