// Settings pages on the GNOME desktop: GNOME Settings started on the panel
// that matches the Windows Settings URI, found on PATH and not waited for.
#include <glib.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "shell/platform/process.h"

namespace shell::platform {
namespace {

constexpr const char* settings_program = "gnome-control-center";

const char* gnome_panel_for(std::string_view settings_uri) {
  if (settings_uri == "ms-settings:notifications") return "notifications";
  if (settings_uri == "ms-settings:privacy-microphone") return "microphone";
  return nullptr;
}

// GLib names why a start failed by its own codes, one per errno; the text is
// the system's for that errno, and GLib's own only where it has none.
std::string start_failure_text(const GError* error) {
  int number = 0;
  if (error->domain == G_SPAWN_ERROR) {
    switch (error->code) {
      case G_SPAWN_ERROR_ACCES: number = EACCES; break;
      case G_SPAWN_ERROR_PERM: number = EPERM; break;
      case G_SPAWN_ERROR_TOO_BIG: number = E2BIG; break;
      case G_SPAWN_ERROR_NOEXEC: number = ENOEXEC; break;
      case G_SPAWN_ERROR_NAMETOOLONG: number = ENAMETOOLONG; break;
      case G_SPAWN_ERROR_NOENT: number = ENOENT; break;
      case G_SPAWN_ERROR_NOMEM: number = ENOMEM; break;
      case G_SPAWN_ERROR_NOTDIR: number = ENOTDIR; break;
      case G_SPAWN_ERROR_LOOP: number = ELOOP; break;
      case G_SPAWN_ERROR_TXTBUSY: number = ETXTBSY; break;
      case G_SPAWN_ERROR_IO: number = EIO; break;
      case G_SPAWN_ERROR_NFILE: number = ENFILE; break;
      case G_SPAWN_ERROR_MFILE: number = EMFILE; break;
      case G_SPAWN_ERROR_INVAL: number = EINVAL; break;
      case G_SPAWN_ERROR_ISDIR: number = EISDIR; break;
      case G_SPAWN_ERROR_LIBBAD: number = ELIBBAD; break;
      default: break;
    }
  }
  return number ? std::generic_category().message(number) : std::string(error->message);
}

}  // namespace

Status open_settings_uri(std::string_view settings_uri) {
  const char* panel = gnome_panel_for(settings_uri);
  if (!panel) return fail("no settings page for " + std::string(settings_uri));

  // GLib closes every descriptor but the standard three in the child (the
  // session bus, the X connection and sockets stay ours) and starts it through
  // an intermediate process, so nothing is left here to reap.
  gchar* argv[] = {const_cast<gchar*>(settings_program), const_cast<gchar*>(panel), nullptr};
  GError* error = nullptr;
  if (g_spawn_async(nullptr, argv, nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr, &error)) return {};
  std::string text = start_failure_text(error);
  g_error_free(error);
  return fail(text);
}

}  // namespace shell::platform
