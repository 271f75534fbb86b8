#include "shell/gtk/window_chrome.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtk/gtk.h>

#include "shell/gtk/gobject_ptr.h"
#include "shell/gtk/no_shade.h"

namespace shell::gtk {

namespace {

// Openbox does not focus a toolbar that is clicked, so the window asks for
// the focus itself, with the click's time. The click still reaches the page.
void focus_on_click(GtkWindow* window) {
  constexpr const char* key = "dovra-focus-on-click";
  if (g_object_get_data(G_OBJECT(window), key)) return;
  GtkGesture* press = gtk_gesture_multi_press_new(GTK_WIDGET(window));
  gtk_gesture_single_set_button(GTK_GESTURE_SINGLE(press), 0);
  gtk_event_controller_set_propagation_phase(GTK_EVENT_CONTROLLER(press), GTK_PHASE_CAPTURE);
  g_signal_connect(press, "pressed", G_CALLBACK(+[](GtkGestureMultiPress*, gint, gdouble, gdouble, gpointer data) {
                     auto* win = GTK_WINDOW(data);
                     if (!gtk_window_is_active(win)) gtk_window_present_with_time(win, gtk_get_current_event_time());
                   }),
                   window);
  g_object_set_data_full(G_OBJECT(window), key, press, g_object_unref);  // the window does not keep it
}

void on_realize(GtkWidget* widget, gpointer data) {
  auto* st = static_cast<WindowState*>(data);
  if (st->minimizable && st->maximizable) return;
  GdkWindow* w = gtk_widget_get_window(widget);
  if (!w) return;
  // Only the window manager can take the minimise and maximise buttons away:
  // most honour the Motif functions and decorations.
  int functions = GDK_FUNC_MOVE;
  if (st->resizable) functions |= GDK_FUNC_RESIZE;
  if (st->minimizable) functions |= GDK_FUNC_MINIMIZE;
  if (st->maximizable) functions |= GDK_FUNC_MAXIMIZE;
  if (st->closable) functions |= GDK_FUNC_CLOSE;
  gdk_window_set_functions(w, GdkWMFunction(functions));
  if (gtk_window_get_decorated(GTK_WINDOW(widget))) {
    int decorations = GDK_DECOR_BORDER | GDK_DECOR_TITLE | GDK_DECOR_MENU;
    if (st->resizable) decorations |= GDK_DECOR_RESIZEH;
    if (st->minimizable) decorations |= GDK_DECOR_MINIMIZE;
    if (st->maximizable) decorations |= GDK_DECOR_MAXIMIZE;
    gdk_window_set_decorations(w, GdkWMDecoration(decorations));
  }
  // Openbox ignores the Motif hint for minimising and keeps offering it to
  // normal windows; a toolbar keeps its title bar and close button but can
  // be neither minimised nor maximised.
  if (!st->minimizable && !st->maximizable && !st->resizable) {
    gtk_window_set_type_hint(GTK_WINDOW(widget), GDK_WINDOW_TYPE_HINT_TOOLBAR);
    focus_on_click(GTK_WINDOW(widget));
  }
  // Rolled up, it would be as good as minimised.
  if (!st->minimizable) keep_unshaded(GTK_WINDOW(widget));
}

}  // namespace

void set_default_window_icon(const std::optional<Image>& icon) {
  if (!icon || icon->width == 0 || icon->height == 0 || icon->rgba.size() != size_t(icon->width) * icon->height * 4)
    return;
  g_autoptr(GBytes) bytes = g_bytes_new(icon->rgba.data(), icon->rgba.size());
  auto pixbuf = adopt_gobject(gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, int(icon->width),
                                                        int(icon->height), int(icon->width) * 4));
  gtk_window_set_default_icon(pixbuf.get());
}

void limit_window_functions(WindowState* st) {
  g_signal_connect(st->window, "realize", G_CALLBACK(on_realize), st);
}

}  // namespace shell::gtk
