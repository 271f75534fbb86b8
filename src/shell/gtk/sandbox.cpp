#include "shell/gtk/sandbox.h"

#include <gio/gio.h>
#include <glib.h>
#include <webkit2/webkit2.h>

#include <cstdio>

namespace shell::gtk {

namespace {

// The engine starts these by their fixed paths, not through PATH.
constexpr const char* bubblewrap = "/usr/bin/bwrap";
constexpr const char* dbus_proxy = "/usr/bin/xdg-dbus-proxy";

std::string first_line(const char* text) {
  std::string s = text ? text : "";
  if (auto end = s.find('\n'); end != std::string::npos) s.erase(end);
  return s;
}

}  // namespace

std::string web_sandbox_unavailable() {
  if (const char* off = g_getenv("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS"); off && *off)
    return "WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS is set";
  if (!g_file_test(bubblewrap, G_FILE_TEST_IS_EXECUTABLE)) return std::string(bubblewrap) + " is not installed";
  if (!g_file_test(dbus_proxy, G_FILE_TEST_IS_EXECUTABLE)) return std::string(dbus_proxy) + " is not installed";
  // The engine hands the web process the session bus through the proxy; a
  // named bus that does not answer leaves the proxy, and the page, dead.
  if (g_getenv("DBUS_SESSION_BUS_ADDRESS")) {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);  // the client's shared connection
    if (!bus) {
      std::string why = std::string("no session bus for its D-Bus proxy: ") + (error ? error->message : "");
      g_clear_error(&error);
      return why;
    }
    g_object_unref(bus);
  }
  // The namespaces the engine asks bubblewrap for. In a container or with
  // user namespaces switched off this is where it fails, and the engine would
  // only show an empty window.
  const char* argv[] = {bubblewrap,      "--ro-bind",     "/",           "/",           "--proc",
                        "/proc",         "--dev",         "/dev",        "--unshare-ipc", "--unshare-net",
                        "--unshare-pid", "--unshare-uts", "--die-with-parent", "true", nullptr};
  char* err = nullptr;
  int status = 0;
  GError* error = nullptr;
  bool spawned = g_spawn_sync(nullptr, const_cast<char**>(argv), nullptr,
                              G_SPAWN_STDOUT_TO_DEV_NULL, nullptr,
                              nullptr, nullptr, &err, &status, &error);
  std::string why;
  if (!spawned) {
    why = std::string(bubblewrap) + " cannot be started: " + (error ? error->message : "unknown error");
    g_clear_error(&error);
  } else if (!g_spawn_check_wait_status(status, nullptr)) {
    std::string said = first_line(err);
    why = said.empty() ? std::string(bubblewrap) + " failed" : said;
  }
  g_free(err);
  return why;
}

void confine_web_processes(WebKitWebContext* context, const std::string& unavailable) {
  if (!unavailable.empty()) {
    std::fprintf(stderr, "dovra: web pages run without a sandbox: %s\n", unavailable.c_str());
    return;
  }
  webkit_web_context_set_sandbox_enabled(context, TRUE);
}

}  // namespace shell::gtk
