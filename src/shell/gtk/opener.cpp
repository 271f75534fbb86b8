// Opens an address with the desktop's default handler for its scheme. GIO
// spawns the handler and returns; it does not wait for the browser.
#include <gio/gio.h>

#include "shell/gtk/backend_gtk.h"

namespace shell::gtk {

Status open_url(const std::string& uri) {
  GError* error = nullptr;
  if (g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) return {};
  std::string text = error ? error->message : "could not open the address";
  if (error) g_error_free(error);
  return fail(text);
}

}  // namespace shell::gtk
