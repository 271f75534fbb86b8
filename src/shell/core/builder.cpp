// The builder: facilities, the dispatcher, managed state and hooks go in; an
// App with its backend initialised comes out, which run() then runs.
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "shell/core/app.h"
#include "shell/core/app_inner.h"
#include "shell/core/backend.h"
#include "shell/core/fatal.h"

namespace shell {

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
    if (auto strong = weak.lock()) drop_page_listeners(*strong, label);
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
