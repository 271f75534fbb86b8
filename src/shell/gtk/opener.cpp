// Opens an address with the desktop's default handler for its scheme. GIO
// spawns the handler and returns; it does not wait for the browser.
#include <gio/gio.h>

#include "shell/gtk/backend_gtk.h"

namespace shell::gtk {

namespace {

// Desktops without a mimeapps.list still name a browser to the freedesktop
// tools (xdg-mime, xdg-settings) that GIO does not consult. The address is
// its one argument, never a shell's word; GLib reaps the child.
bool open_with_xdg_open(const std::string& uri) {
  gchar* argv[] = {const_cast<gchar*>("xdg-open"), const_cast<gchar*>(uri.c_str()), nullptr};
  return g_spawn_async(nullptr, argv, nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr, nullptr);
}

}  // namespace

Status open_url(const std::string& uri) {
  // GIO's own text for a scheme nobody handles is a bare "Operation not
  // supported". Files go by their content type, not by a scheme handler.
  const char* scheme = g_uri_peek_scheme(uri.c_str());
  if (scheme && g_strcmp0(scheme, "file") != 0) {
    GAppInfo* handler = g_app_info_get_default_for_uri_scheme(scheme);
    if (!handler) {
      if (open_with_xdg_open(uri)) return {};
      return fail("no application is registered to open " + std::string(scheme) + " links");
    }
    g_object_unref(handler);
  }
  GError* error = nullptr;
  if (g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) return {};
  std::string text = error ? error->message : "could not open the address";
  if (error) g_error_free(error);
  return fail(text);
}

}  // namespace shell::gtk
