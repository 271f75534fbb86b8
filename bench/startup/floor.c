// The floor for the client's start-up and memory: the least a GTK 3 +
// WebKitGTK program does to show one page in a 1200 x 840 window.
//
//     floor [--sandbox] <url>
//
// --sandbox runs the web process in WebKit's bubblewrap sandbox, as the
// client does wherever the sandbox can start: without it the floor skips the
// sandbox's process starts that the client pays.
#include <gtk/gtk.h>
#include <string.h>
#include <webkit2/webkit2.h>

int main(int argc, char** argv) {
  gboolean sandbox = argc == 3 && strcmp(argv[1], "--sandbox") == 0;
  if (argc != 2 && !sandbox) {
    g_printerr("usage: %s [--sandbox] <url>\n", argv[0]);
    return 2;
  }
  const char* url = argv[argc - 1];
  gtk_init(&argc, &argv);
  if (sandbox) webkit_web_context_set_sandbox_enabled(webkit_web_context_get_default(), TRUE);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "floor");
  gtk_window_set_default_size(GTK_WINDOW(window), 1200, 840);
  GtkWidget* view = webkit_web_view_new();
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), url);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
