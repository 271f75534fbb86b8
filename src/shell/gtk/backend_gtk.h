#pragma once
// Private to the GTK backend: what the backend (backend.cpp) and the GTK side
// of the facilities (single_instance.cpp, tray.cpp, notify.cpp, opener.cpp)
// offer each other. Every function here runs on the UI thread unless it says
// otherwise.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "shell/core/app.h"
#include "shell/platform/image.h"
#include "shell/base/result.h"

namespace shell::gtk {

// ---------------------------------------------------------------- facilities -> backend
// Defined by the facilities' GTK sources; the backend calls them. CMake
// switches each call on when its file exists (single_instance.cpp, tray.cpp,
// notify.cpp, opener.cpp); until then the backend reports the facility as
// unavailable rather than pretend it worked.

// Called first in GtkBackend::initialize(), before gtk_init, only when the
// single-instance facility is registered; needs the session bus alone. Either returns
// (this is the first instance; on_second will later run on the UI thread with a
// second start's arguments and working folder), or hands this start's
// arguments and working folder to the running instance and ends the process
// with exit code 0.
Status single_instance_check(const std::string& identifier,
                             std::function<void(std::vector<std::string> args, std::string cwd)> on_second);

// GtkBackend::create_tray_icon.
Status create_tray_icon(const TrayIconDescription& description, App app);
// GtkBackend::open_url: the system's default handler, without waiting for it.
Status open_url(const std::string& url);
// GtkBackend::show_notification: returns at once; may be called from any
// thread. The icon, when there is one, goes with the notification as its image.
Status show_notification(const std::string& identifier, const Notification& notification,
                         const std::optional<Image>& icon);
// GtkBackend::notification_permission_granted; may be called from any thread.
bool notification_permission_granted();
// GtkBackend::exit, before the process ends: the tray item leaves the bus.
// Defined in tray.cpp (the backend calls it once that file exists).
void facilities_cleanup();

// ---------------------------------------------------------------- backend -> facilities
// True on the thread that called GtkBackend::initialize(). Any thread.
bool on_ui_thread();
// Runs fn on the UI thread from the main loop, never inline. Any thread.
void post_to_ui(std::function<void()> fn);

}  // namespace shell::gtk
