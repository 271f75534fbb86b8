#include "lib.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <string>

#include "context/context.h"
#include "context/embedded.h"
#include "incoming_call.h"
#include "permissions.h"
#include "shell/dispatch.h"
#include "shell/facilities.h"
#include "tray.h"
#include "updates.h"
#include "web_app.h"

namespace dovra_derez::lib {

namespace {

constexpr size_t context_stack_size = 8 * 1024 * 1024;

[[noreturn]] void die(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stderr);
  std::_Exit(101);
}

struct ContextJob {
  const std::function<shell::Context()>* build;
  std::optional<shell::Context> result;
  std::string failure;
};

void* context_thread_main(void* arg) {
  auto* job = static_cast<ContextJob*>(arg);
  pthread_setname_np(pthread_self(), "app-context");
  try {
    job->result = (*job->build)();
  } catch (const std::exception& e) {
    job->failure = e.what();
  } catch (...) {
    job->failure = "unknown error";
  }
  return nullptr;
}

const shell::CommandTable& command_table() {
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
  ContextJob job{&build, std::nullopt, {}};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, context_stack_size);
  pthread_t thread;
  int err = pthread_create(&thread, &attr, context_thread_main, &job);
  pthread_attr_destroy(&attr);
  if (err != 0) die(std::string("unable to create thread with 8MiB stack: ") + std::strerror(err));
  pthread_join(thread, nullptr);
  if (!job.result) {
    std::fprintf(stderr, "%s\n", job.failure.c_str());
    die("creating the application context failed with a fatal error");
  }
  return std::move(*job.result);
}

bool dispatch_command(shell::CommandCall& call) { return command_table().dispatch(call); }

void hide_on_close(const shell::Window& window, shell::WindowEvent& event) {
  if (event.kind() != shell::WindowEventKind::close_requested) return;
  if (window.label() != "main" && window.label() != "incoming-call") return;
  event.prevent_close();
  (void)window.hide();
}

shell::Status setup_app(shell::App& app) {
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
  builder.manage(std::make_shared<incoming_call::CurrentCall>(), "dovra_derez::incoming_call::CurrentCall");
  builder.manage(std::make_shared<updates::PendingUpdate>(), "dovra_derez::updates::PendingUpdate");
  builder.setup(setup_app);
  builder.on_window_event(hide_on_close);

  shell::Context context = create_context_on_thread([] { return context::build_app_context(context::embedded_assets()); });

  auto app = builder.build(std::move(context));
  if (!app) die("error while building the application: " + app.error());
  shell::run(*app);
}

int app_main() { run_app(); }

}  // namespace dovra_derez::lib
