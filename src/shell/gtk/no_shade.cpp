/*
 * On X11, keeps a window from staying shaded. Each time the window maps, and whenever its
 * _NET_WM_STATE property changes to include the shaded state, it sends the root window the EWMH
 * request to remove that state. Reading the property and sending the message both run inside a GDK
 * error trap, so an X error, from a window that has gone away for example, is dropped rather than
 * reported.
 */
#include "shell/gtk/no_shade.h"

#include <X11/Xatom.h>
#include <gdk/gdkx.h>

namespace shell::gtk {

namespace {

Atom atom(GdkDisplay* display, const char* name) { return gdk_x11_get_xatom_by_name_for_display(display, name); }

bool shaded(GdkWindow* window) {
  GdkDisplay* display = gdk_window_get_display(window);
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  gdk_x11_display_error_trap_push(display);
  // Reads up to 64 atoms from offset 0 without deleting the property; a property of any other type
  // or format leaves found false.
  int status = XGetWindowProperty(GDK_DISPLAY_XDISPLAY(display), GDK_WINDOW_XID(window),
                                  atom(display, "_NET_WM_STATE"), 0, 64, False, XA_ATOM, &type, &format, &count,
                                  &after, &data);
  gdk_x11_display_error_trap_pop_ignored(display);
  bool found = false;
  if (status == Success && data && type == XA_ATOM && format == 32) {
    Atom shade = atom(display, "_NET_WM_STATE_SHADED");
    auto* atoms = reinterpret_cast<Atom*>(data);
    for (unsigned long i = 0; i < count; ++i) found = found || atoms[i] == shade;
  }
  if (data) XFree(data);
  return found;
}

// _NET_WM_STATE remove _NET_WM_STATE_SHADED, from an application.
void unshade(GdkWindow* window) {
  GdkDisplay* display = gdk_window_get_display(window);
  Display* xdisplay = GDK_DISPLAY_XDISPLAY(display);
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = GDK_WINDOW_XID(window);
  event.xclient.message_type = atom(display, "_NET_WM_STATE");
  event.xclient.format = 32;
  event.xclient.data.l[0] = 0;  // remove
  event.xclient.data.l[1] = long(atom(display, "_NET_WM_STATE_SHADED"));
  event.xclient.data.l[3] = 1;  // source: an application
  gdk_x11_display_error_trap_push(display);
  // Per EWMH, state requests go to the root window with these masks, so that the window manager
  // receives them rather than the window itself.
  XSendEvent(xdisplay, DefaultRootWindow(xdisplay), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
  gdk_x11_display_error_trap_pop_ignored(display);
}

gboolean on_map(GtkWidget* widget, GdkEvent*, gpointer) {
  // A window manager may remember the shading of a window it saw before.
  if (GdkWindow* window = gtk_widget_get_window(widget)) unshade(window);
  // FALSE lets the other map handlers run too.
  return FALSE;
}

gboolean on_property(GtkWidget* widget, GdkEventProperty* event, gpointer) {
  GdkWindow* window = gtk_widget_get_window(widget);
  // A request is sent only when the state actually includes shaded, not on every property change.
  if (window && event->atom == gdk_atom_intern_static_string("_NET_WM_STATE") && shaded(window)) unshade(window);
  return FALSE;
}

}  // namespace

void keep_unshaded(GtkWindow* window) {
  GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window));
  if (!gdk_window || !GDK_IS_X11_WINDOW(gdk_window)) return;
  // Property-change events are needed for property-notify-event, and structure events for
  // map-event.
  gtk_widget_add_events(GTK_WIDGET(window), GDK_PROPERTY_CHANGE_MASK | GDK_STRUCTURE_MASK);
  g_signal_connect(window, "map-event", G_CALLBACK(on_map), nullptr);
  g_signal_connect(window, "property-notify-event", G_CALLBACK(on_property), nullptr);
}

}  // namespace shell::gtk
