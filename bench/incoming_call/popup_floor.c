// The floor for the pop-up's show latency: the least a GTK 3 + WebKitGTK
// program does to put a call on the same page and show it. A hidden 360 x 440
// window, kept above and shown without focus, loads the page; a stand-in for
// the client's page bridge answers its calls and delivers its events.
//
//     popup_floor <url> <x> <y>
//
// Standard input, one command a line: "ring <call as JSON>" delivers the call
// to the page and shows the window; "hang" delivers null and hides it. It
// prints "ready" once the page has loaded.
#include <gtk/gtk.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <webkit2/webkit2.h>

static const char* bridge =
    "(() => {"
    "  const listeners = new Set();"
    "  let current = null;"
    "  window.__DOVRA_BRIDGE__ = {"
    "    invoke: (command) => Promise.resolve(command === 'current_incoming_call' ? current : null),"
    "    listen: (event, handler) => {"
    "      listeners.add(handler);"
    "      return Promise.resolve(() => listeners.delete(handler));"
    "    },"
    "  };"
    "  window.__floor_emit = (call) => {"
    "    current = call;"
    "    for (const h of listeners) h({ event: 'incoming-call:update', payload: call });"
    "  };"
    "})();";

static GtkWidget* window;
static WebKitWebView* view;
static int at_x, at_y;

static void deliver(const char* json) {
  char* script = g_strdup_printf("window.__floor_emit(%s)", json);
  webkit_web_view_evaluate_javascript(view, script, -1, NULL, NULL, NULL, NULL, NULL);
  g_free(script);
}

static gboolean on_input(GIOChannel* channel, GIOCondition condition, gpointer data) {
  (void)condition;
  (void)data;
  gchar* line = NULL;
  if (g_io_channel_read_line(channel, &line, NULL, NULL, NULL) != G_IO_STATUS_NORMAL) {
    gtk_main_quit();
    return G_SOURCE_REMOVE;
  }
  g_strchomp(line);
  if (g_str_has_prefix(line, "ring ")) {
    deliver(line + 5);
    gtk_window_move(GTK_WINDOW(window), at_x, at_y);
    gtk_widget_show(window);
  } else if (strcmp(line, "hang") == 0) {
    deliver("null");
    gtk_widget_hide(window);
  }
  g_free(line);
  return G_SOURCE_CONTINUE;
}

static void on_load_changed(WebKitWebView* v, WebKitLoadEvent event, gpointer data) {
  (void)v;
  (void)data;
  if (event == WEBKIT_LOAD_FINISHED) {
    printf("ready\n");
    fflush(stdout);
  }
}

int main(int argc, char** argv) {
  if (argc != 4) {
    g_printerr("usage: %s <url> <x> <y>\n", argv[0]);
    return 2;
  }
  at_x = atoi(argv[2]);
  at_y = atoi(argv[3]);
  gtk_init(&argc, &argv);
  window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "popup floor");
  gtk_window_set_resizable(GTK_WINDOW(window), FALSE);
  gtk_window_set_keep_above(GTK_WINDOW(window), TRUE);
  gtk_window_set_skip_taskbar_hint(GTK_WINDOW(window), TRUE);
  gtk_window_set_skip_pager_hint(GTK_WINDOW(window), TRUE);
  gtk_window_set_focus_on_map(GTK_WINDOW(window), FALSE);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  WebKitUserScript* script = webkit_user_script_new(bridge, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, NULL, NULL);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content, NULL));
  gtk_widget_set_size_request(GTK_WIDGET(view), 360, 440);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  gtk_widget_show(GTK_WIDGET(view));
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), NULL);
  g_signal_connect(window, "delete-event", G_CALLBACK(gtk_widget_hide_on_delete), NULL);
  webkit_web_view_load_uri(view, argv[1]);
  gtk_widget_realize(window);  // loads and renders while hidden, as the client's pop-up does

  GIOChannel* input = g_io_channel_unix_new(0);
  g_io_add_watch(input, G_IO_IN | G_IO_HUP, on_input, NULL);
  gtk_main();
  return 0;
}
