#pragma once
// What a toolkit backend implements. The core (app.cpp, events.cpp,
// builder.cpp) calls these on the UI thread (initialize() is what makes a
// thread the UI thread), except post(), on_ui_thread() and the notification
// calls, which any thread may call.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "shell/core/app.h"

namespace shell {

// A page's call as the backend received it from the bridge.
struct PageCall {
  std::string window;
  std::string webview;
  std::string url;  // of the document that made the call, as the engine reports it
  std::string command;
  // Reads the arguments. Called only once the call is admitted, so a refused
  // call never pays for them, whatever their size; an error rejects the call.
  std::move_only_function<Result<std::variant<Json, RawBytes>>()> read_payload;
  Responder responder;
  // Only asks whether the call would be admitted: answered with null when it
  // would be, with the refusal when not; nothing runs.
  bool judge_only = false;
};

// What the core gives the backend when it is initialised.
struct BackendHooks {
  std::string identifier;  // application identifier: single-instance names, data folder
  // Set when the single-instance facility is on.
  std::function<void(std::vector<std::string> args, std::string cwd)> on_second_instance;
  // Every page call goes through here (judging, facilities, dispatcher).
  std::function<void(PageCall)> on_page_call;
  // Every window event; the backend honours prevent_close() for close requests.
  std::function<void(const std::string& label, WindowEvent&)> on_window_event;
  // The facilities' scripts, for every frame at document start. The bridge's
  // own scripts are not among them: each backend installs its bridge itself.
  std::vector<std::string> page_scripts;
  // A handle on one web view, which a window's permission handler is called with.
  std::function<Webview(const std::string& label)> webview_handle;
  // A web view's main frame committed a new document (not a same-document
  // navigation): what the old document and its frames registered is gone.
  std::function<void(const std::string& label)> on_document_replaced;
};

class Backend {
 public:
  virtual ~Backend() = default;

  // Creates the event loop. A second start is detected here, before any
  // display or toolkit work: it hands over its arguments and working folder
  // and ends the process with 0.
  virtual Status initialize(const Context& context, BackendHooks hooks) = 0;
  // Runs the loop; on_ready runs once when it is ready. Never returns.
  [[noreturn]] virtual void run(std::function<void()> on_ready) = 0;
  // Stops the loop, cleans up (tray item leaves the bus) and ends the process.
  [[noreturn]] virtual void exit(int code) = 0;

  virtual bool on_ui_thread() const = 0;
  virtual void post(std::function<void()> fn) = 0;

  virtual Status create_window(const WindowDescription& description) = 0;
  virtual std::vector<std::string> window_labels() const = 0;
  virtual Status window_show(const std::string& label) = 0;
  virtual Status window_hide(const std::string& label) = 0;
  virtual Status window_unminimize(const std::string& label) = 0;
  virtual Status window_focus(const std::string& label) = 0;
  virtual Status window_set_position(const std::string& label, PhysicalPosition position) = 0;
  virtual Status window_request_user_attention(const std::string& label) = 0;
  virtual Result<bool> window_is_visible(const std::string& label) = 0;
  virtual Result<PhysicalPosition> window_outer_position(const std::string& label) = 0;
  virtual Status webview_navigate(const std::string& label, const std::string& url) = 0;
  virtual Result<std::string> webview_url(const std::string& label) = 0;
  // The main document the web view has committed: during a navigation the
  // address is already the one being loaded, while the page is still the old one.
  virtual Result<std::string> webview_document_url(const std::string& label) = 0;
  // Hands an event to the page's bridge, which calls the listeners whose ids are given.
  virtual Status webview_deliver_event(const std::string& label, const std::string& event, const Json& payload,
                                       const std::vector<uint64_t>& listener_ids) = 0;

  virtual Result<PhysicalPosition> cursor_position() = 0;
  virtual Result<std::optional<Monitor>> monitor_from_point(PhysicalPosition point) = 0;
  virtual Result<std::optional<Monitor>> primary_monitor() = 0;

  virtual Status create_tray_icon(const TrayIconDescription& description, App app) = 0;
  virtual Status open_url(const std::string& url) = 0;
  virtual Status show_notification(const Notification& notification) = 0;
  virtual bool notification_permission_granted() = 0;
};

// Chosen at link time: the GTK backend in the client, the recording test shell in unit tests.
std::unique_ptr<Backend> create_backend();

}  // namespace shell
