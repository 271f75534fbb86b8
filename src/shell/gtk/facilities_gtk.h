#pragma once
// The desktop side of the shell's facilities on GLib/D-Bus, called by the GTK
// backend. Everything here runs on the UI thread (the thread that runs the
// default main context) unless it says otherwise.
#include <functional>
#include <string>
#include <vector>

#include "shell/app.h"

namespace shell::gtk {

// ---- single instance (GApplication on the session bus)
// Registers `identifier` (used verbatim as the application id) on the session
// bus. A second start hands its arguments and working folder to the running
// instance and ends this process inside the call (0 once the running
// instance took them). In the running instance `on_second_instance` runs on
// the UI thread for each later start. Without a session bus the process runs
// as a lone instance. Call before any window or tray icon exists.
Status start_single_instance(const std::string& identifier,
                             std::function<void(std::vector<std::string> args, std::string cwd)> on_second_instance);

// ---- tray (StatusNotifierItem + com.canonical.dbusmenu)
// One item per process; its Title is the product name. Registers with
// org.kde.StatusNotifierWatcher now, or whenever one appears on the bus
// later. The handlers run on the UI thread.
Status create_status_notifier_item(const TrayIconDescription& description, App app);
// Exit clean-up: the item and its menu leave the bus. Safe to call twice.
void remove_status_notifier_items();

// ---- URL opener: the desktop's default handler; does not wait for it.
Status open_uri_with_default_handler(const std::string& uri);

// ---- notifications (org.freedesktop.Notifications through libnotify)
// Returns at once; the notification is shown from a thread of its own.
Status show_desktop_notification(const Notification& notification, const std::string& app_name,
                                 const std::string& desktop_entry);
// The desktop has no per-application permission to ask for here: true.
bool desktop_notification_permission_granted();

}  // namespace shell::gtk
