#include "shell/core/app.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <future>
#include <iterator>
#include <mutex>
#include <thread>

#include "shell/core/acl.h"
#include "shell/core/app_inner.h"
#include "shell/base/ascii.h"
#include "shell/base/split.h"
#include "shell/core/backend.h"
#include "shell/core/fatal.h"
#include "shell/url/url.h"

namespace shell {

// ---------------------------------------------------------------- responder
struct Responder::State {
  std::function<void(Reply)> deliver;
  std::atomic<bool> replied{false};
};

Responder::Responder(std::function<void(Reply)> deliver) : state_(std::make_shared<State>()) {
  state_->deliver = std::move(deliver);
}

void Responder::operator()(Reply reply) const {
  if (!state_ || state_->replied.exchange(true)) return;
  if (state_->deliver) state_->deliver(std::move(reply));
}

bool Responder::replied() const { return state_ && state_->replied.load(); }

// ---------------------------------------------------------------- helpers
const nlohmann::ordered_json* Config::plugin_config(std::string_view facility) const {
  auto it = plugins.find(std::string(facility));
  return it == plugins.end() ? nullptr : &it->second;
}

bool is_valid_event_name(std::string_view name) {
  if (name.empty()) return false;
  return std::all_of(name.begin(), name.end(), [](unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '/' ||
           c == ':' || c == '_';
  });
}

std::vector<std::string> process_arguments() {
  std::vector<std::string> args;
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string arg;
  while (std::getline(in, arg, '\0')) args.push_back(arg);
  return args;
}

namespace {

template <class F>
auto on_ui(AppInner& inner, F&& f) -> decltype(f()) {
  using R = decltype(f());
  if (!inner.backend || inner.backend->on_ui_thread()) return f();
  std::promise<R> done;
  auto result = done.get_future();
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
  return result.get();
}

Status require_window(AppInner& inner, const std::string& label) {
  auto labels = inner.backend->window_labels();
  if (std::find(labels.begin(), labels.end(), label) == labels.end()) return fail("window not found: " + label);
  return {};
}

template <class F>
auto window_op(const std::shared_ptr<AppInner>& inner, const std::string& label, F&& f) -> decltype(f(*inner->backend)) {
  return on_ui(*inner, [&]() -> decltype(f(*inner->backend)) {
    if (auto ok = require_window(*inner, label); !ok) return fail(ok.error());
    return f(*inner->backend);
  });
}

// Who made a page call. The URL is parsed once here: whether it is a local
// page, and judging a remote one, both need it.
acl::Caller page_caller(PageCall& call) {
  acl::Caller caller{call.window, call.webview, std::move(call.url)};
  if (auto parsed = parse_url(caller.url)) {
    caller.local = parsed->scheme() == local_scheme && parsed->hostname() == "localhost";
    caller.parsed_url = std::move(*parsed);
  }
  return caller;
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
Result<std::string> Webview::url() const { return window().url(); }
Result<std::string> Webview::document_url() const { return window().document_url(); }

// ---------------------------------------------------------------- app
const Context& App::context() const { return inner_->context; }

Result<Window> App::create_window(WindowDescription description) const {
  return on_ui(*inner_, [&]() -> Result<Window> {
    auto labels = inner_->backend->window_labels();
    if (std::find(labels.begin(), labels.end(), description.label) != labels.end())
      return fail("a window with label `" + description.label + "` already exists");
    std::string label = description.label;
    if (auto ok = inner_->backend->create_window(description); !ok) return fail(ok.error());
    return Window(inner_, label);
  });
}

std::optional<Window> App::get_window(std::string_view label) const {
  auto labels = window_labels();
  if (std::find(labels.begin(), labels.end(), label) == labels.end()) return std::nullopt;
  return Window(inner_, std::string(label));
}

std::vector<std::string> App::window_labels() const {
  return on_ui(*inner_, [&] { return inner_->backend->window_labels(); });
}

namespace {

// Delivers to the page listeners of one web view, on the UI thread.
void deliver_to_webview(const std::shared_ptr<AppInner>& inner, const std::string& label, const std::string& event,
                        const Json& payload) {
  std::vector<uint64_t> ids;
  {
    std::lock_guard lock(inner->events_mutex);
    for (const auto& l : inner->page_listeners)
      if (l.webview == label && l.event == event) ids.push_back(l.id);
  }
  if (ids.empty()) return;
  auto send = [inner, label, event, payload, ids] {
    auto labels = inner->backend->window_labels();
    if (std::find(labels.begin(), labels.end(), label) == labels.end()) return;
    (void)inner->backend->webview_deliver_event(label, event, payload, ids);
  };
  if (inner->backend->on_ui_thread())
    send();
  else
    inner->backend->post(send);
}

void deliver_to_app_listeners(const std::shared_ptr<AppInner>& inner, std::string_view event, const Json& payload) {
  std::vector<std::function<void(const Json&)>> handlers;
  {
    std::lock_guard lock(inner->events_mutex);
    for (const auto& [id, l] : inner->app_listeners)
      if (l.event == event) handlers.push_back(l.handler);
  }
  for (auto& h : handlers) h(payload);
}

}  // namespace

Status App::emit_to(std::string_view label, std::string_view event, const Json& payload) const {
  if (!is_valid_event_name(event)) return fail("invalid event name: " + std::string(event));
  deliver_to_webview(inner_, std::string(label), std::string(event), payload);
  return {};
}

Status App::emit(std::string_view event, const Json& payload) const {
  if (!is_valid_event_name(event)) return fail("invalid event name: " + std::string(event));
  std::vector<std::string> labels;
  {
    std::lock_guard lock(inner_->events_mutex);
    for (const auto& l : inner_->page_listeners)
      if (l.event == event && std::find(labels.begin(), labels.end(), l.webview) == labels.end())
        labels.push_back(l.webview);
  }
  for (const auto& label : labels) deliver_to_webview(inner_, label, std::string(event), payload);
  deliver_to_app_listeners(inner_, event, payload);
  return {};
}

uint64_t App::listen(std::string event, std::function<void(const Json&)> handler) const {
  std::lock_guard lock(inner_->events_mutex);
  uint64_t id = ++inner_->next_listener_id;
  inner_->app_listeners[id] = AppInner::AppListener{std::move(event), std::move(handler)};
  return id;
}

void App::unlisten(uint64_t id) const {
  std::lock_guard lock(inner_->events_mutex);
  inner_->app_listeners.erase(id);
}

void App::emit_internal(std::string_view event, const Json& payload) const {
  deliver_to_app_listeners(inner_, event, payload);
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
  std::lock_guard lock(inner_->acl_mutex);
  return acl::add_capability(inner_->context.acl, capability);
}

std::shared_ptr<void> App::find_state(std::type_index type) const {
  auto it = inner_->states.find(type);
  return it == inner_->states.end() ? nullptr : it->second.value;
}

Result<MenuItem> App::create_menu_item(MenuItem item) const {
  if (item.accelerator) {
    if (auto ok = parse_accelerator(*item.accelerator); !ok) return fail(ok.error());
  }
  return item;
}

Result<Menu> App::create_menu(std::vector<MenuEntry> entries) const { return Menu{std::move(entries)}; }

Status App::create_tray_icon(TrayIconDescription description) const {
  return on_ui(*inner_, [&] { return inner_->backend->create_tray_icon(description, *this); });
}

Status App::open_url(const std::string& url) const {
  return on_ui(*inner_, [&] { return inner_->backend->open_url(url); });
}

Status App::show_notification(const Notification& notification) const {
  return inner_->backend->show_notification(notification);
}

bool App::is_notification_permission_granted() const { return inner_->backend->notification_permission_granted(); }

void App::run_on_ui(std::function<void()> fn) const { on_ui(*inner_, fn); }
void App::post_to_ui(std::function<void()> fn) const { inner_->backend->post(std::move(fn)); }
bool App::on_ui_thread() const { return inner_->backend->on_ui_thread(); }

void App::exit(int code) const {
  if (inner_->backend->on_ui_thread()) inner_->backend->exit(code);
  auto inner = inner_;
  inner_->backend->post([inner, code] { inner->backend->exit(code); });
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

// "CmdOrCtrl+Q": modifiers joined by "+", then one key.
Result<Accelerator> parse_accelerator(std::string_view text) {
  Accelerator acc;
  if (text.empty()) return fail("invalid accelerator: empty");
  const auto parts = split(text, '+');
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    std::string m = ascii_lowered(parts[i]);
    if (m == "cmdorctrl" || m == "commandorcontrol" || m == "ctrl" || m == "control")
      acc.control = true;
    else if (m == "shift")
      acc.shift = true;
    else if (m == "alt" || m == "option")
      acc.alt = true;
    else if (m == "super" || m == "cmd" || m == "command" || m == "meta")
      acc.super = true;
    else
      return fail("invalid accelerator: unknown modifier `" + std::string(parts[i]) + "`");
  }
  acc.key = parts.back();
  if (acc.key.empty()) return fail("invalid accelerator: no key in `" + std::string(text) + "`");
  return acc;
}

// ---------------------------------------------------------------- page calls
namespace {

void handle_core_command(const std::shared_ptr<AppInner>& inner, const std::string& name, CommandCall& call) {
  const Json* args = std::get_if<Json>(&call.payload);
  auto arg = [&](const char* key) -> const Json* {
    if (!args || !args->is_object()) return nullptr;
    auto it = args->find(key);
    return it == args->end() ? nullptr : &*it;
  };
  if (name == "plugin:event|listen") {
    const Json* event = arg("event");
    const Json* handler = arg("handler");
    if (!event || !event->is_string() || !is_valid_event_name(event->get<std::string>()))
      return call.responder(Reply::rejection("invalid args `event` for command `listen`: invalid event name"));
    if (!handler || !handler->is_number_unsigned())
      return call.responder(Reply::rejection("invalid args `handler` for command `listen`: expected a listener id"));
    {
      std::lock_guard lock(inner->events_mutex);
      inner->page_listeners.push_back({call.webview.label(), event->get<std::string>(), handler->get<uint64_t>()});
    }
    return call.responder(Reply::success(*handler));
  }
  if (name == "plugin:event|unlisten") {
    const Json* event = arg("event");
    const Json* id = arg("eventId");
    if (!event || !event->is_string())
      return call.responder(Reply::rejection("invalid args `event` for command `unlisten`: expected a string"));
    if (!id || !id->is_number_unsigned())
      return call.responder(Reply::rejection("invalid args `eventId` for command `unlisten`: expected a listener id"));
    {
      std::lock_guard lock(inner->events_mutex);
      std::erase_if(inner->page_listeners, [&](const AppInner::PageListener& l) {
        return l.webview == call.webview.label() && l.event == event->get<std::string>() && l.id == id->get<uint64_t>();
      });
    }
    return call.responder(Reply::success(nullptr));
  }
  if (name == "plugin:app|version") return call.responder(Reply::success(inner->context.package.version.to_string()));
  if (name == "plugin:window|request_user_attention") {
    auto ok = Window(inner, call.webview.window_label()).request_user_attention();
    return call.responder(ok ? Reply::success(nullptr) : Reply::rejection(ok.error()));
  }
  call.responder(Reply::rejection("Command " + name + " not found"));
}

bool is_core_command(std::string_view name) {
  return name == "plugin:event|listen" || name == "plugin:event|unlisten" || name == "plugin:app|version" ||
         name == "plugin:window|request_user_attention";
}

}  // namespace

void handle_page_call(const std::shared_ptr<AppInner>& inner, PageCall page_call) {
  acl::Caller caller = page_caller(page_call);
  Result<std::vector<acl::GrantEntry>> admitted;
  {
    std::lock_guard lock(inner->acl_mutex);
    admitted = acl::judge(inner->context.acl, page_call.command, caller);
  }
  if (!admitted) return page_call.responder(Reply::rejection(admitted.error()));
  if (page_call.judge_only) return page_call.responder(Reply::success(nullptr));
  auto payload = page_call.read_payload();
  if (!payload) return page_call.responder(Reply::rejection(payload.error()));

  CommandCall call{page_call.command, std::move(*payload), Webview(inner, page_call.webview),
                   std::move(page_call.responder), std::move(*admitted)};
  const std::string name = call.name;
  if (name.starts_with("plugin:")) {
    if (is_core_command(name)) return handle_core_command(inner, name, call);
    auto bar = name.find('|');
    if (bar != std::string::npos) {
      std::string facility = name.substr(7, bar - 7);
      std::string command = name.substr(bar + 1);
      for (auto& plugin : inner->plugins) {
        if (plugin.name != facility) continue;
        auto it = plugin.commands.find(command);
        if (it != plugin.commands.end()) return it->second(call);
      }
    }
    return call.responder(Reply::rejection("Command " + name + " not found"));
  }
  Responder responder = call.responder;
  bool handled = inner->dispatcher && inner->dispatcher(call);
  if (!handled) responder(Reply::rejection("Command " + name + " not found"));
}

// ---------------------------------------------------------------- builder
Builder::Builder() : inner_(std::make_shared<AppInner>()) {}
Builder::~Builder() = default;
Builder::Builder(Builder&&) noexcept = default;

Builder& Builder::plugin(Plugin plugin) {
  std::erase_if(inner_->plugins, [&](const Plugin& p) { return p.name == plugin.name; });
  inner_->plugins.push_back(std::move(plugin));
  return *this;
}

Builder& Builder::invoke_handler(CommandDispatcher dispatcher) {
  inner_->dispatcher = std::move(dispatcher);
  return *this;
}

Builder& Builder::manage_erased(std::type_index type, std::shared_ptr<void> value, std::string type_name) {
  if (inner_->states.contains(type)) fatal("state for type '" + type_name + "' is already being managed");
  inner_->states.emplace(type, AppInner::ManagedState{std::move(value), std::move(type_name)});
  return *this;
}

Builder& Builder::setup(std::function<Status(App&)> hook) {
  inner_->setup = std::move(hook);
  return *this;
}

Builder& Builder::on_window_event(WindowEventListener listener) {
  inner_->window_listeners.push_back(std::move(listener));
  return *this;
}

Result<App> Builder::build(Context context) {
  auto inner = inner_;
  inner->context = std::move(context);
  inner->backend = create_backend();
  if (!inner->backend) return fail("no window backend available");

  BackendHooks hooks;
  hooks.identifier = inner->context.config.identifier;
  std::weak_ptr<AppInner> weak = inner;
  for (auto& plugin : inner->plugins) {
    if (plugin.on_second_instance) {
      auto callback = plugin.on_second_instance;
      hooks.on_second_instance = [weak, callback](std::vector<std::string> args, std::string cwd) {
        if (auto strong = weak.lock()) {
          App app(strong);
          callback(app, std::move(args), std::move(cwd));
        }
      };
    }
  }
  hooks.on_page_call = [weak](PageCall call) {
    if (auto strong = weak.lock()) handle_page_call(strong, std::move(call));
  };
  hooks.on_window_event = [weak](const std::string& label, WindowEvent& event) {
    auto strong = weak.lock();
    if (!strong) return;
    Window window(strong, label);
    for (auto& listener : strong->window_listeners) listener(window, event);
  };
  for (auto& plugin : inner->plugins)
    for (auto& script : plugin.page_scripts) hooks.page_scripts.push_back(script);
  // Without it the backend cannot call a window's permission handler.
  hooks.webview_handle = [weak](const std::string& label) { return Webview(weak.lock(), label); };
  // The page listeners of a replaced document would otherwise pile up, one set per page load.
  hooks.on_document_replaced = [weak](const std::string& label) {
    auto strong = weak.lock();
    if (!strong) return;
    std::lock_guard lock(strong->events_mutex);
    std::erase_if(strong->page_listeners, [&](const AppInner::PageListener& l) { return l.webview == label; });
  };

  if (auto ok = inner->backend->initialize(inner->context, std::move(hooks)); !ok) return fail(ok.error());
  App app(inner);
  for (auto& plugin : inner->plugins) {
    if (!plugin.initialize) continue;
    if (auto ok = plugin.initialize(app); !ok)
      return fail("failed to initialize plugin `" + plugin.name + "`: " + ok.error());
  }
  return app;
}

void run(App app) {
  auto inner = app.inner();
  inner->backend->run([inner] {
    if (!inner->setup) return;
    App app(inner);
    Status ok;
    // A hook that throws is as fatal as one that fails: the loop would
    // swallow it and the client would run on half set up.
    try {
      ok = inner->setup(app);
    } catch (const std::exception& e) {
      ok = fail(e.what());
    } catch (...) {
      ok = fail("the setup hook ended abnormally");
    }
    if (!ok) fatal("Failed to setup app: error encountered during setup hook: " + ok.error());
  });
  std::abort();  // the backend's loop never returns
}

}  // namespace shell
