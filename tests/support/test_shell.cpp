/*
 * TestBackend records each backend call instead of showing real windows. Most window and platform
 * operations go through check, which logs "op label", applies any configured throw or failure, and
 * rejects unknown labels before it changes the TestWindow map. When strict_ui_thread is set, post
 * queues work that pump_ui runs on the calling thread, and note_thread lists calls made off the
 * thread that ran initialize. make_app, listen and call let a test build an App, register page
 * listeners and drive page commands to a reply.
 */
#include "support/test_shell.h"

#include <algorithm>
#include <future>
#include <stdexcept>

namespace shell {

namespace {
// Set by each create_backend call and never cleared; backend() dereferences it, so create_backend
// must run first.
testing::TestBackend* current = nullptr;
}

// Each call replaces the pointer, so backend() refers to the most recently created backend while
// the caller owns it.
std::unique_ptr<Backend> create_backend() {
  auto backend = std::make_unique<testing::TestBackend>();
  current = backend.get();
  return backend;
}

namespace testing {

TestBackend& backend() { return *current; }

void TestBackend::note_thread(const std::string& key) const {
  if (!strict_ui_thread || std::this_thread::get_id() == ui_thread_) return;
  std::lock_guard lock(log_mutex_);
  off_ui.push_back(key);
}

bool TestBackend::on_ui_thread() const { return !strict_ui_thread || std::this_thread::get_id() == ui_thread_; }

// Without strict mode fn runs at once on the caller's thread; otherwise it waits in the queue
// until some pump_ui call takes it.
void TestBackend::post(std::function<void()> fn) {
  if (!strict_ui_thread) return fn();
  {
    std::lock_guard lock(queue_mutex_);
    queue_.push_back(std::move(fn));
  }
  queue_cv_.notify_all();
}

// Runs queued functions one at a time until done holds, counting their exceptions in swallowed
// instead of letting them out. The deadline is checked only after a 5 ms wait that found nothing
// queued, and done() is asked once more then, so a change at the last moment still counts as
// success.
bool TestBackend::pump_ui(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    std::function<void()> fn;
    {
      std::unique_lock lock(queue_mutex_);
      // Short waits: `done` may turn true without anything being posted.
      queue_cv_.wait_for(lock, std::chrono::milliseconds(5), [&] { return !queue_.empty(); });
      if (!queue_.empty()) {
        fn = std::move(queue_.front());
        queue_.pop_front();
      }
    }
    // fn runs after the lock is released, so it may post further work without blocking on
    // queue_mutex_.
    if (fn) {
      try {
        fn();
      } catch (...) {
        ++swallowed;
      }
    } else if (std::chrono::steady_clock::now() >= deadline) {
      return done();
    }
  }
  return true;
}

// The entry is logged before any outcome, so failed calls appear too; for example "show main".
// Order matters: a configured throw wins over a configured failure, which wins over the
// unknown-window check. An empty label skips that check.
Status TestBackend::check(const std::string& op, const std::string& label) {
  std::string key = op + " " + label;
  note_thread(key);
  {
    std::lock_guard lock(log_mutex_);
    log.push_back(key);
  }
  if (auto thrown = throws.find(key); thrown != throws.end()) throw std::runtime_error(thrown->second);
  auto it = failures.find(key);
  if (it != failures.end()) return fail(it->second);
  if (!label.empty() && !windows.contains(label)) return fail("window not found: " + label);
  return {};
}

// Hooks are kept and the UI thread recorded even when a configured "initialize" failure is
// returned.
Status TestBackend::initialize(const Context&, BackendHooks h) {
  ui_thread_ = std::this_thread::get_id();
  hooks = std::move(h);
  auto it = failures.find("initialize");
  if (it != failures.end()) return fail(it->second);
  return {};
}

// Never returns normally: after on_ready it throws LoopStarted.
void TestBackend::run(std::function<void()> on_ready) {
  on_ready();
  throw LoopStarted{};
}

// The code is stored before ExitCalled is thrown, so it stays readable after the throw.
void TestBackend::exit(int code) {
  exit_code = code;
  throw ExitCalled{code};
}

// Not routed through check, whose label check would reject a window that does not exist yet;
// configured throws are not consulted, and the entry is logged only on success. A repeated label
// replaces the earlier window, and a hidden window is never focused.
Status TestBackend::create_window(const WindowDescription& d) {
  note_thread("create_window " + d.label);
  auto it = failures.find("create_window " + d.label);
  if (it != failures.end()) return fail(it->second);
  TestWindow w;
  w.description = d;
  w.visible = d.visible;
  w.focused = d.visible && d.focused;
  w.url = d.url;
  windows[d.label] = w;
  std::lock_guard lock(log_mutex_);
  log.push_back("create_window " + d.label);
  return {};
}

std::vector<std::string> TestBackend::window_labels() const {
  note_thread("window_labels");
  std::vector<std::string> labels;
  for (const auto& [label, w] : windows) labels.push_back(label);
  return labels;
}

Status TestBackend::window_show(const std::string& label) {
  if (auto ok = check("show", label); !ok) return ok;
  windows[label].visible = true;
  return {};
}
Status TestBackend::window_hide(const std::string& label) {
  if (auto ok = check("hide", label); !ok) return ok;
  windows[label].visible = false;
  return {};
}
Status TestBackend::window_unminimize(const std::string& label) {
  if (auto ok = check("unminimize", label); !ok) return ok;
  windows[label].minimized = false;
  return {};
}
Status TestBackend::window_focus(const std::string& label) {
  if (auto ok = check("focus", label); !ok) return ok;
  // Every other window loses focus, so at most one stays focused.
  for (auto& [l, w] : windows) w.focused = (l == label);
  return {};
}
Status TestBackend::window_set_position(const std::string& label, PhysicalPosition p) {
  if (auto ok = check("set_position", label); !ok) return ok;
  windows[label].position = p;
  std::lock_guard lock(log_mutex_);
  // Extends the entry check just logged, giving for example "set_position main 10 20".
  log.back() += " " + std::to_string(p.x) + " " + std::to_string(p.y);
  return {};
}
Status TestBackend::window_request_user_attention(const std::string& label) {
  if (auto ok = check("request_user_attention", label); !ok) return ok;
  windows[label].attention = true;
  return {};
}
Result<bool> TestBackend::window_is_visible(const std::string& label) {
  if (auto ok = check("is_visible", label); !ok) return fail(ok.error());
  return windows[label].visible;
}
Result<PhysicalPosition> TestBackend::window_outer_position(const std::string& label) {
  if (auto ok = check("outer_position", label); !ok) return fail(ok.error());
  return windows[label].position;
}
Status TestBackend::webview_navigate(const std::string& label, const std::string& url) {
  if (auto ok = check("navigate", label); !ok) return ok;
  windows[label].url = url;
  std::lock_guard lock(log_mutex_);
  log.back() += " " + url;
  return {};
}
Result<std::string> TestBackend::webview_url(const std::string& label) {
  if (auto ok = check("url", label); !ok) return fail(ok.error());
  return windows[label].url;
}
Result<std::string> TestBackend::webview_document_url(const std::string& label) {
  if (auto ok = check("document_url", label); !ok) return fail(ok.error());
  return windows[label].document_url;
}
// Only recorded in delivered: no entry in log, no configured failure and no window check.
Status TestBackend::webview_deliver_event(const std::string& label, const std::string& event, const Json& payload,
                                          const std::vector<uint64_t>&) {
  note_thread("deliver " + label);
  std::lock_guard lock(log_mutex_);
  delivered.push_back({label, event, payload});
  return {};
}
Result<PhysicalPosition> TestBackend::cursor_position() {
  if (auto ok = check("cursor_position", ""); !ok) return fail(ok.error());
  if (!cursor) return fail("pointer position unavailable");
  return *cursor;
}
// Bounds are half-open and the first matching monitor wins: with x 0 and width 1920, x 1919 is
// inside and 1920 is not. No match is a success holding an empty optional.
Result<std::optional<Monitor>> TestBackend::monitor_from_point(PhysicalPosition p) {
  if (auto ok = check("monitor_from_point", ""); !ok) return fail(ok.error());
  for (const auto& m : monitors)
    if (p.x >= m.area.x && p.x < m.area.x + m.area.width && p.y >= m.area.y && p.y < m.area.y + m.area.height)
      return std::optional<Monitor>(m);
  return std::optional<Monitor>();
}
// The first entry of monitors is treated as primary.
Result<std::optional<Monitor>> TestBackend::primary_monitor() {
  if (auto ok = check("primary_monitor", ""); !ok) return fail(ok.error());
  if (monitors.empty()) return std::optional<Monitor>();
  return std::optional<Monitor>(monitors.front());
}
Status TestBackend::create_tray_icon(const TrayIconDescription& d, App) {
  if (auto ok = check("create_tray_icon", ""); !ok) return ok;
  trays.push_back(d);
  return {};
}
Status TestBackend::open_url(const std::string& url) {
  if (auto ok = check("open_url", ""); !ok) return ok;
  opened_urls.push_back(url);
  return {};
}
Status TestBackend::show_notification(const Notification& n) {
  if (auto ok = check("show_notification", ""); !ok) return ok;
  // Guarded by mutex, not by log_mutex_.
  std::lock_guard lock(mutex);
  notifications.push_back(n);
  return {};
}

// off_ui, the windows and the other recorded lists are left as they are.
void TestBackend::clear_log() {
  std::lock_guard lock(log_mutex_);
  log.clear();
  delivered.clear();
}

bool TestBackend::logged(const std::string& entry) const {
  std::lock_guard lock(log_mutex_);
  return std::find(log.begin(), log.end(), entry) != log.end();
}

std::vector<EmittedEvent> TestBackend::events_named(const std::string& event) const {
  std::lock_guard lock(log_mutex_);
  std::vector<EmittedEvent> out;
  for (const auto& e : delivered)
    if (e.event == event) out.push_back(e);
  return out;
}

// Without a context a fixed default is filled in; a failed build throws with the builder's error.
App make_app(std::function<void(Builder&)> configure, std::optional<Context> context) {
  Builder builder;
  if (configure) configure(builder);
  if (!context) {
    context.emplace();
    context->config.product_name = "dovra.derez";
    context->config.version = "1.0.3";
    context->config.identifier = "derez.dovra.app";
    context->package.name = "dovra.derez";
    context->package.version = Version{1, 0, 3, "", ""};
  }
  auto app = builder.build(std::move(*context));
  if (!app) throw std::runtime_error("test app failed to build: " + app.error());
  return *app;
}

// Ids come from a pre-increment, so the first listener gets next_listener_id plus one.
void listen(const App& app, const std::string& label, const std::string& event) {
  auto& inner = *app.inner();
  std::lock_guard lock(inner.events_mutex);
  inner.page_listeners.push_back({label, event, ++inner.next_listener_id});
}

// The reply arrives through a shared promise that the Responder fulfils; nullopt means no reply
// came within timeout.
std::optional<Reply> call(const App& app, const std::string& label, const std::string& url, const std::string& command,
                          Json args, std::chrono::milliseconds timeout) {
  auto promise = std::make_shared<std::promise<Reply>>();
  auto future = promise->get_future();
  auto payload = [args = std::move(args)]() mutable -> Result<std::variant<Json, RawBytes>> { return std::move(args); };
  PageCall page{label, label, url, command, std::move(payload), Responder([promise](Reply r) { promise->set_value(r); })};
  handle_page_call(app.inner(), std::move(page));
  auto& shell = static_cast<TestBackend&>(*app.inner()->backend);
  // On the UI thread in strict mode, work posted while handling the call runs only through
  // pump_ui, so a plain wait on the future could not see it run.
  if (shell.strict_ui_thread && shell.on_ui_thread()) {
    auto ready = [&] { return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready; };
    if (!shell.pump_ui(ready, timeout)) return std::nullopt;
  } else if (future.wait_for(timeout) != std::future_status::ready) {
    return std::nullopt;
  }
  return future.get();
}

}  // namespace testing
}  // namespace shell
