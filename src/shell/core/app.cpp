// The App, Window and Webview handles: window calls run on the UI thread
// through the backend; notifications and managed state may be used from any
// thread. Page calls, events, the builder and menus have files of their own.
#include "shell/core/app.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#include "shell/core/acl.h"
#include "shell/core/app_inner.h"
#include "shell/core/backend.h"

namespace shell {

// ---------------------------------------------------------------- responder
struct Responder::State {
  // Shared by every copy of the Responder, so all copies deliver through one function and share
  // one replied flag.
  std::function<void(Reply)> deliver;
  std::atomic<bool> replied{false};
};

// Only this constructor creates state; a default-constructed Responder ignores replies and reports
// replied() as false.
Responder::Responder(std::function<void(Reply)> deliver) : state_(std::make_shared<State>()) {
  state_->deliver = std::move(deliver);
}

void Responder::operator()(Reply reply) const {
  // The flag is set before delivering, so of concurrent calls from any threads only the first
  // delivers. A Responder without a deliver function still counts as replied.
  if (!state_ || state_->replied.exchange(true)) return;
  if (state_->deliver) state_->deliver(std::move(reply));
}

bool Responder::replied() const { return state_ && state_->replied.load(); }

// ---------------------------------------------------------------- helpers
const nlohmann::ordered_json* Config::plugin_config(std::string_view facility) const {
  // Null when the configuration has no entry for the facility.
  auto it = plugins.find(std::string(facility));
  return it == plugins.end() ? nullptr : &it->second;
}

std::vector<std::string> process_arguments() {
  std::vector<std::string> args;
  // Arguments are NUL-terminated in this file; if it cannot be opened the result is empty.
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string arg;
  while (std::getline(in, arg, '\0')) args.push_back(arg);
  return args;
}

namespace {

template <class F>
auto on_ui(AppInner& inner, F&& f) -> decltype(f()) {
  using R = decltype(f());
  // Without a backend, or already on the UI thread, the work runs inline; posting from the UI
  // thread and waiting would never finish.
  if (!inner.backend || inner.backend->on_ui_thread()) return f();
  std::promise<R> done;
  auto result = done.get_future();
  // Capturing by reference is sound because this thread blocks on the future until the posted work
  // has run.
  inner.backend->post([&] {
    // The loop swallows what posted work throws; the waiting caller would
    // then wait for ever. Hand the failure over instead.
    try {
      if constexpr (std::is_void_v<R>) {
        f();
        done.set_value();
      } else {
        done.set_value(f());
      }
    } catch (...) {
      done.set_exception(std::current_exception());
    }
  });
  // Returns f's value, or rethrows on this thread what f threw on the UI thread.
  return result.get();
}

// Reads the backend's window list, so it is called from inside on_ui work.
Status require_window(AppInner& inner, const std::string& label) {
  auto labels = inner.backend->window_labels();
  if (std::find(labels.begin(), labels.end(), label) == labels.end()) return fail("window not found: " + label);
  return {};
}

template <class F>
auto window_op(const std::shared_ptr<AppInner>& inner, const std::string& label, F&& f) -> decltype(f(*inner->backend)) {
  // The label check and the operation run in one UI-thread task, so no other UI work runs between
  // them.
  return on_ui(*inner, [&]() -> decltype(f(*inner->backend)) {
    // A missing window becomes a "window not found" error of the operation's own result type.
    if (auto ok = require_window(*inner, label); !ok) return fail(ok.error());
    return f(*inner->backend);
  });
}

}  // namespace

// ---------------------------------------------------------------- window
App Window::app() const { return App(app_); }
Status Window::show() const {
  return window_op(app_, label_, [&](Backend& b) { return b.window_show(label_); });
}
Status Window::hide() const {
  return window_op(app_, label_, [&](Backend& b) { return b.window_hide(label_); });
}
Status Window::unminimize() const {
  return window_op(app_, label_, [&](Backend& b) { return b.window_unminimize(label_); });
}
Status Window::set_focus() const {
  return window_op(app_, label_, [&](Backend& b) { return b.window_focus(label_); });
}
Status Window::set_position(PhysicalPosition p) const {
  return window_op(app_, label_, [&](Backend& b) { return b.window_set_position(label_, p); });
}
Status Window::request_user_attention() const {
  return window_op(app_, label_, [&](Backend& b) { return b.window_request_user_attention(label_); });
}
Result<bool> Window::is_visible() const {
  return window_op(app_, label_, [&](Backend& b) { return b.window_is_visible(label_); });
}
Result<PhysicalPosition> Window::outer_position() const {
  return window_op(app_, label_, [&](Backend& b) { return b.window_outer_position(label_); });
}
Status Window::navigate(const std::string& url) const {
  return window_op(app_, label_, [&](Backend& b) { return b.webview_navigate(label_, url); });
}
Result<std::string> Window::url() const {
  return window_op(app_, label_, [&](Backend& b) { return b.webview_url(label_); });
}

Result<std::string> Window::document_url() const {
  return window_op(app_, label_, [&](Backend& b) { return b.webview_document_url(label_); });
}

App Webview::app() const { return App(app_); }
// One web view per window, so these go through the window of the same label.
Result<std::string> Webview::url() const { return window().url(); }
Result<std::string> Webview::document_url() const { return window().document_url(); }

// ---------------------------------------------------------------- app
const Context& App::context() const { return inner_->context; }

Result<Window> App::create_window(WindowDescription description) const {
  return on_ui(*inner_, [&]() -> Result<Window> {
    auto labels = inner_->backend->window_labels();
    // A duplicate label is refused before the backend is asked to create anything.
    if (std::find(labels.begin(), labels.end(), description.label) != labels.end())
      return fail("a window with label `" + description.label + "` already exists");
    std::string label = description.label;
    if (auto ok = inner_->backend->create_window(description); !ok) return fail(ok.error());
    return Window(inner_, label);
  });
}

// Reflects the windows open at this moment; the handle may outlive its window, after which its
// operations fail with "window not found".
std::optional<Window> App::get_window(std::string_view label) const {
  auto labels = window_labels();
  if (std::find(labels.begin(), labels.end(), label) == labels.end()) return std::nullopt;
  return Window(inner_, std::string(label));
}

std::vector<std::string> App::window_labels() const {
  return on_ui(*inner_, [&] { return inner_->backend->window_labels(); });
}

Result<PhysicalPosition> App::cursor_position() const {
  return on_ui(*inner_, [&] { return inner_->backend->cursor_position(); });
}
Result<std::optional<Monitor>> App::monitor_from_point(PhysicalPosition point) const {
  return on_ui(*inner_, [&] { return inner_->backend->monitor_from_point(point); });
}
Result<std::optional<Monitor>> App::primary_monitor() const {
  return on_ui(*inner_, [&] { return inner_->backend->primary_monitor(); });
}

Status App::add_capability(const acl::Capability& capability) const {
  // The access-control tables are the mutable part of the context, so grants are serialized by
  // this mutex.
  std::lock_guard lock(inner_->acl_mutex);
  return acl::add_capability(inner_->context.acl, capability);
}

std::shared_ptr<void> App::find_state(std::type_index type) const {
  auto it = inner_->states.find(type);
  // Null when no value of that type was managed; state<T>() casts the result back.
  return it == inner_->states.end() ? nullptr : it->second.value;
}

Status App::create_tray_icon(TrayIconDescription description) const {
  return on_ui(*inner_, [&] { return inner_->backend->create_tray_icon(description, *this); });
}

Status App::open_url(const std::string& url) const {
  return on_ui(*inner_, [&] { return inner_->backend->open_url(url); });
}

Status App::show_notification(const Notification& notification) const {
  // Called on the calling thread, not through on_ui.
  return inner_->backend->show_notification(notification);
}

bool App::is_notification_permission_granted() const { return inner_->backend->notification_permission_granted(); }

void App::run_on_ui(std::function<void()> fn) const { on_ui(*inner_, fn); }
void App::post_to_ui(std::function<void()> fn) const { inner_->backend->post(std::move(fn)); }
bool App::on_ui_thread() const { return inner_->backend->on_ui_thread(); }

void App::exit(int code) const {
  // On the UI thread the backend exits at once. Otherwise the exit is posted with a copy of the
  // inner handle, which keeps it alive until the task runs, and the caller sleeps for ever so the
  // function never returns.
  if (inner_->backend->on_ui_thread()) inner_->backend->exit(code);
  auto inner = inner_;
  inner_->backend->post([inner, code] { inner->backend->exit(code); });
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

}  // namespace shell
