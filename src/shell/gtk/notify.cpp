// Desktop notifications through libnotify. One thread of its own shows them,
// one after another, so the caller never waits for the notification server:
// libnotify's calls wait for the server's answer (up to 25 s when it hangs)
// and keep process-wide state. A page that keeps calling only fills a short
// queue, where the oldest waiting notification gives way to the newest.
#include <libnotify/notify.h>
#include <pthread.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

#include "shell/gtk/backend_gtk.h"

namespace shell::gtk {
namespace {

constexpr size_t max_waiting = 16;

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

struct Waiting {
  Notification notification;
  std::optional<Image> icon;
  std::string app_name;
  std::string desktop_entry;
};

// On the notification thread only.
void show(const Waiting& w) {
  if (!notify_is_initted() && !notify_init(w.app_name.c_str())) return;
  NotifyNotification* n = notify_notification_new(w.notification.title.c_str(), w.notification.body.c_str(), nullptr);
  notify_notification_set_app_name(n, w.app_name.c_str());
  notify_notification_set_hint_string(n, "desktop-entry", w.desktop_entry.c_str());
  if (w.icon && usable(*w.icon)) notify_notification_set_hint(n, "image-data", image_data(*w.icon));
  // Like the Windows toast, nobody hears whether the server showed it.
  GError* error = nullptr;
  notify_notification_show(n, &error);
  if (error) g_error_free(error);
  g_object_unref(n);
}

class NotificationQueue {
 public:
  Status add(Waiting w) {
    std::lock_guard lock(mutex_);
    if (!started_) {
      try {
        std::thread([this] { run(); }).detach();
      } catch (const std::system_error& e) {
        return fail(e.code().message());
      }
      started_ = true;
    }
    if (waiting_.size() >= max_waiting) waiting_.pop_front();
    waiting_.push_back(std::move(w));
    ready_.notify_one();
    return {};
  }

 private:
  void run() {
    pthread_setname_np(pthread_self(), "notification");
    for (;;) {
      std::unique_lock lock(mutex_);
      ready_.wait(lock, [this] { return !waiting_.empty(); });
      Waiting next = std::move(waiting_.front());
      waiting_.pop_front();
      lock.unlock();
      try {
        show(next);
      } catch (...) {
        // Nothing may leave the thread; the notification is simply not shown.
      }
    }
  }

  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<Waiting> waiting_;
  bool started_ = false;
};

// Never destroyed: its thread waits on it for the life of the process.
NotificationQueue& notification_queue() {
  static auto* queue = new NotificationQueue;
  return *queue;
}

}  // namespace

// The application name is the product name the backend gave GLib; the
// desktop entry is named after the identifier, verbatim.
Status show_notification(const std::string& identifier, const Notification& notification,
                         const std::optional<Image>& icon) {
  const char* name = g_get_application_name();
  try {
    return notification_queue().add(Waiting{notification, icon, name ? name : identifier, identifier});
  } catch (const std::exception& e) {
    return fail(e.what());
  }
}

// The desktop keeps no per-application permission a page could ask for, and
// the notification server decides what it shows: like the Windows facility,
// the answer is yes.
bool notification_permission_granted() { return true; }

}  // namespace shell::gtk
