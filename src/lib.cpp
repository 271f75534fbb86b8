/*
 * Builds and runs the desktop application. run_app registers plugins, the command dispatcher, two
 * shared state objects, the setup hook and two window-event handlers on a builder, then builds the
 * application context on its own thread and runs the app. Every command from a page goes through
 * one table that each module fills once. The setup hook creates the main window, deep links, tray,
 * hidden incoming-call window and update poller in that order. Closing the main or incoming-call
 * window hides it instead.
 */
#include "lib.h"

#include <exception>
#include <memory>
#include <optional>
#include <string>

#include "context/context.h"
#include "context/embedded.h"
#include "incoming_call.h"
#include "permissions.h"
#include "shell/core/dispatch.h"
#include "shell/facilities/facilities.h"
#include "shell/core/fatal.h"
#include "shell/platform/thread.h"
#include "tray.h"
#include "updates.h"
#include "web_app.h"

namespace dovra_derez::lib {

namespace {

constexpr size_t context_stack_size = 8 * 1024 * 1024;

const shell::CommandTable& command_table() {
  // A function-local static, so the table is filled once, on the first dispatch, and every later
  // call reuses it.
  static const shell::CommandTable table = [] {
    shell::CommandTable t;
    web_app::register_commands(t);
    incoming_call::register_commands(t);
    permissions::register_commands(t);
    updates::register_commands(t);
    return t;
  }();
  return table;
}

}  // namespace

shell::Context create_context_on_thread(const std::function<shell::Context()>& build) {
  std::optional<shell::Context> result;
  std::string failure;
  // The lambda captures result and failure by reference, which holds only because the thread has
  // ended before they are read below.
  auto ran = shell::platform::run_on_own_thread("app-context", context_stack_size, [&] {
    try {
      result = build();
    } catch (const std::exception& e) {
      failure = e.what();
    } catch (...) {
      failure = "unknown error";
    }
  });
  if (!ran) shell::fatal("unable to create thread with 8MiB stack: " + ran.error());
  // result is empty only when build threw, and failure then holds that exception's text.
  if (!result) shell::fatal(failure + "\ncreating the application context failed with a fatal error");
  return std::move(*result);
}

bool dispatch_command(shell::CommandCall& call) { return command_table().dispatch(call); }

void hide_on_close(const shell::Window& window, shell::WindowEvent& event) {
  if (event.kind() != shell::WindowEventKind::close_requested) return;
  // Any other window closes normally.
  if (window.label() != web_app::main_window_label && window.label() != incoming_call::window_label) return;
  // The close is cancelled before hiding; the status of hide is dropped, so a failed hide leaves
  // the window open.
  event.prevent_close();
  (void)window.hide();
}

shell::Status setup_app(shell::App& app) {
  // Each step returns the first failure at once, so the steps after it never run.
  if (auto ok = web_app::create_main_window(app); !ok) return ok;
  web_app::setup_deep_links(app);
  if (auto ok = build_tray(app); !ok) return ok;
  if (auto ok = incoming_call::create_incoming_call_window(app); !ok) return ok;
  updates::spawn_update_poller(app);
  return {};
}

void run_app() {
  shell::Builder builder;
  builder.plugin(shell::single_instance_plugin(
      [](shell::App& app, std::vector<std::string> args, std::string cwd) {
        web_app::on_second_instance(app, std::move(args), std::move(cwd));
      }));
  builder.plugin(shell::deep_link_plugin());
  builder.plugin(shell::opener_plugin(true));
  builder.plugin(shell::updater_plugin());
  builder.plugin(shell::notification_plugin());
  builder.invoke_handler(dispatch_command);
  // Each state object is created once here and shared for the app's whole life.
  builder.manage(std::make_shared<incoming_call::CurrentCall>(), std::string(incoming_call::current_call_type_name));
  builder.manage(std::make_shared<updates::PendingUpdate>(), std::string(updates::pending_update_type_name));
  builder.setup(setup_app);
  builder.on_window_event(hide_on_close);
  builder.on_window_event(incoming_call::on_window_event);

  // The context must exist before build, which takes it by move.
  shell::Context context = create_context_on_thread([] { return context::build_app_context(context::embedded_assets()); });

  auto app = builder.build(std::move(context));
  if (!app) shell::fatal("error while building the application: " + app.error());
  shell::run(*app);
}

// run_app is declared never to return, so control never reaches the end of this function.
int app_main() { run_app(); }

}  // namespace dovra_derez::lib
