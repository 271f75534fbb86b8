// Desktop notifications through libnotify. Each one is shown from a thread of
// its own, so the caller never waits for the notification server; libnotify
// keeps process-wide state, so the threads take turns.
#include <libnotify/notify.h>
#include <pthread.h>

#include <mutex>
#include <system_error>
#include <thread>

#include "shell/gtk/backend_gtk.h"

namespace shell::gtk {
namespace {

std::mutex& libnotify_mutex() {
  static std::mutex m;
  return m;
}

// The notification's "image-data": the server shows the application's own
// icon even where no installed icon theme or desktop entry names it.
GVariant* image_data(const Image& icon) {
  const size_t stride = size_t(icon.width) * 4;
  GVariant* pixels = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, icon.rgba.data(), icon.rgba.size(), 1);
  return g_variant_new("(iiibii@ay)", gint32(icon.width), gint32(icon.height), gint32(stride), TRUE, 8, 4, pixels);
}

bool usable(const Image& icon) {
  return icon.width > 0 && icon.height > 0 && icon.width <= 4096 && icon.height <= 4096 &&
         icon.rgba.size() == size_t(icon.width) * icon.height * 4;
}

void show(const Notification& notification, const std::optional<Image>& icon, const std::string& app_name,
          const std::string& desktop_entry) {
  std::lock_guard lock(libnotify_mutex());
  if (!notify_is_initted() && !notify_init(app_name.c_str())) return;
  NotifyNotification* n = notify_notification_new(notification.title.c_str(), notification.body.c_str(), nullptr);
  notify_notification_set_app_name(n, app_name.c_str());
  notify_notification_set_hint_string(n, "desktop-entry", desktop_entry.c_str());
  if (icon && usable(*icon)) notify_notification_set_hint(n, "image-data", image_data(*icon));
  // Like the Windows toast, nobody hears whether the server showed it.
  GError* error = nullptr;
  notify_notification_show(n, &error);
  if (error) g_error_free(error);
  g_object_unref(n);
}

}  // namespace

// The application name is the product name the backend gave GLib; the
// desktop entry is named after the identifier, verbatim.
Status show_notification(const std::string& identifier, const Notification& notification,
                         const std::optional<Image>& icon) {
  const char* name = g_get_application_name();
  std::string app_name = name ? name : identifier;
  std::string desktop_entry = identifier;
  try {
    std::thread([notification, icon, app_name, desktop_entry] {
      pthread_setname_np(pthread_self(), "notification");
      try {
        show(notification, icon, app_name, desktop_entry);
      } catch (...) {
        // Nothing may leave the thread; the notification is simply not shown.
      }
    }).detach();
  } catch (const std::system_error& e) {
    return fail(e.code().message());
  }
  return {};
}

// The desktop keeps no per-application permission a page could ask for, and
// the notification server decides what it shows: like the Windows facility,
// the answer is yes.
bool notification_permission_granted() { return true; }

}  // namespace shell::gtk
