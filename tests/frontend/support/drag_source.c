/* A window of another program to drag from: a box at the given screen
 * position that offers a file address (and the same address as text), as a
 * file manager does. It prints "ready" once shown, "begin" when a drag
 * from it begins and "end" when that drag is over, each on a line of its
 * own, so a test knows where the drag is. Usage: fg-drag-source X Y */
#include <gtk/gtk.h>
#include <stdio.h>
#include <stdlib.h>

static void say(const char* what) {
  printf("%s\n", what);
  fflush(stdout);
}

static void on_begin(GtkWidget* w, GdkDragContext* c, gpointer p) {
  (void)w, (void)c, (void)p;
  say("begin");
}

static void on_end(GtkWidget* w, GdkDragContext* c, gpointer p) {
  (void)w, (void)c, (void)p;
  say("end");
}

static gboolean on_shown(GtkWidget* w, GdkEvent* e, gpointer p) {
  (void)w, (void)e, (void)p;
  say("ready");
  return FALSE;
}

enum { AS_URIS = 1, AS_TEXT = 2 };

static void on_get(GtkWidget* w, GdkDragContext* c, GtkSelectionData* data, guint info, guint t, gpointer p) {
  (void)w, (void)c, (void)t, (void)p;
  static const char* uri = "file:///etc/hostname";
  if (info == AS_URIS) {
    gchar* uris[] = {(gchar*)uri, NULL};
    gtk_selection_data_set_uris(data, uris);
  } else {
    gtk_selection_data_set_text(data, uri, -1);
  }
}

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  if (argc < 3) return 2;
  GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(win), "fg-drag-source");
  gtk_window_set_default_size(GTK_WINDOW(win), 200, 100);
  gtk_window_move(GTK_WINDOW(win), atoi(argv[1]), atoi(argv[2]));
  GtkWidget* box = gtk_event_box_new();
  gtk_container_add(GTK_CONTAINER(box), gtk_label_new("drag me"));
  gtk_container_add(GTK_CONTAINER(win), box);
  gtk_drag_source_set(box, GDK_BUTTON1_MASK, NULL, 0, GDK_ACTION_COPY | GDK_ACTION_MOVE | GDK_ACTION_LINK);
  GtkTargetList* targets = gtk_target_list_new(NULL, 0);
  gtk_target_list_add_uri_targets(targets, AS_URIS);
  gtk_target_list_add_text_targets(targets, AS_TEXT);
  gtk_drag_source_set_target_list(box, targets);
  gtk_target_list_unref(targets);
  g_signal_connect(box, "drag-data-get", G_CALLBACK(on_get), NULL);
  g_signal_connect(box, "drag-begin", G_CALLBACK(on_begin), NULL);
  g_signal_connect(box, "drag-end", G_CALLBACK(on_end), NULL);
  g_signal_connect(win, "map-event", G_CALLBACK(on_shown), NULL);
  g_signal_connect(win, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  gtk_widget_show_all(win);
  gtk_main();
  return 0;
}
