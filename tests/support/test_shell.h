#pragma once
// The recording test shell: a Backend that keeps what the modules ask of it
// (windows, events, URLs, notifications, tray, exit) so unit tests can check
// it, and lets a test set monitors and pointer or make operations fail.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "shell/core/app.h"
#include "shell/core/app_inner.h"
#include "shell/core/backend.h"
#include "support/patience.h"

namespace shell::testing {

struct TestWindow {
  WindowDescription description;
  bool visible = false;
  bool focused = false;
  bool minimized = false;
  PhysicalPosition position;
  std::string url;
  // What the page is: a test sets it apart from `url` for a navigation that has not committed.
  std::string document_url;
  bool attention = false;
};

struct EmittedEvent {
  std::string label;  // web view the event was delivered to
  std::string event;
  Json payload;
};

// Thrown by exit() and by run() when the loop would run forever, so a test can see it.
struct ExitCalled {
  int code;
};
struct LoopStarted {};

class TestBackend : public Backend {
 public:
  // Everything below may be read and changed by tests.
  std::mutex mutex;
  std::map<std::string, TestWindow> windows;
  std::vector<std::string> log;  // "show main", "set_position incoming-call 2930 72", ...
  std::vector<EmittedEvent> delivered;
  std::vector<std::string> opened_urls;
  std::vector<Notification> notifications;
  std::vector<TrayIconDescription> trays;
  std::map<std::string, std::string> failures;  // "show incoming-call" -> error text
  std::map<std::string, std::string> throws;    // "show main" -> the operation throws with this text
  std::optional<PhysicalPosition> cursor;       // nullopt: the query fails
  std::vector<Monitor> monitors;                // first is primary
  bool notifications_granted = true;
  BackendHooks hooks;
  std::optional<int> exit_code;

  // Off by default: every thread counts as the UI thread and post() runs at
  // once. Switched on, only the thread that built the App is the UI thread,
  // post() queues for pump_ui(), and work that reaches the backend from any
  // other thread is noted in off_ui.
  bool strict_ui_thread = false;
  mutable std::vector<std::string> off_ui;  // "show main" when it ran off the UI thread

  Status initialize(const Context& context, BackendHooks hooks) override;
  [[noreturn]] void run(std::function<void()> on_ready) override;
  [[noreturn]] void exit(int code) override;
  bool on_ui_thread() const override;
  void post(std::function<void()> fn) override;

  Status create_window(const WindowDescription& description) override;
  std::vector<std::string> window_labels() const override;
  Status window_show(const std::string& label) override;
  Status window_hide(const std::string& label) override;
  Status window_unminimize(const std::string& label) override;
  Status window_focus(const std::string& label) override;
  Status window_set_position(const std::string& label, PhysicalPosition position) override;
  Status window_request_user_attention(const std::string& label) override;
  Result<bool> window_is_visible(const std::string& label) override;
  Result<PhysicalPosition> window_outer_position(const std::string& label) override;
  Status webview_navigate(const std::string& label, const std::string& url) override;
  Result<std::string> webview_url(const std::string& label) override;
  Result<std::string> webview_document_url(const std::string& label) override;
  Status webview_deliver_event(const std::string& label, const std::string& event, const Json& payload,
                               const std::vector<uint64_t>& listener_ids) override;
  Result<PhysicalPosition> cursor_position() override;
  Result<std::optional<Monitor>> monitor_from_point(PhysicalPosition point) override;
  Result<std::optional<Monitor>> primary_monitor() override;
  Status create_tray_icon(const TrayIconDescription& description, App app) override;
  Status open_url(const std::string& url) override;
  Status show_notification(const Notification& notification) override;
  bool notification_permission_granted() override { return notifications_granted; }

  // Test helpers.
  // Strict mode, on the UI thread: runs posted work until `done` holds or the
  // timeout passes; true when it held. Like the real loop, an exception out of
  // posted work is swallowed (and counted in swallowed).
  bool pump_ui(const std::function<bool()>& done, std::chrono::milliseconds timeout);
  int swallowed = 0;
  void clear_log();
  bool logged(const std::string& entry) const;
  std::vector<EmittedEvent> events_named(const std::string& event) const;

 private:
  Status check(const std::string& op, const std::string& label);
  void note_thread(const std::string& key) const;
  mutable std::mutex log_mutex_;
  std::thread::id ui_thread_ = std::this_thread::get_id();
  std::mutex queue_mutex_;
  std::condition_variable queue_cv_;
  std::deque<std::function<void()>> queue_;
};

// The backend of the most recently built App in this process.
TestBackend& backend();

// Builds an App on the test shell. The context defaults to an empty one with
// identifier "derez.dovra.app" and version 1.0.3.
App make_app(std::function<void(Builder&)> configure = {}, std::optional<Context> context = std::nullopt);

// Makes the page of `label` listen to `event`, as the bridge's listen() would.
void listen(const App& app, const std::string& label, const std::string& event);

// Simulates a page's call from window `label` showing `url`; waits for the
// reply (tasks reply from workers) up to `timeout`, running posted UI work
// meanwhile in strict mode. nullopt when none came.
std::optional<Reply> call(const App& app, const std::string& label, const std::string& url, const std::string& command,
                          Json args = Json::object(), std::chrono::milliseconds timeout = patience);

}  // namespace shell::testing
