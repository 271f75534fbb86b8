#pragma once
// Entry, start-up, the setup hook, close-to-hide and the command dispatcher.
#include <functional>

#include "shell/core/app.h"

namespace dovra_derez::lib {

int app_main();
[[noreturn]] void run_app();
shell::Status setup_app(shell::App& app);
void hide_on_close(const shell::Window& window, shell::WindowEvent& event);
bool dispatch_command(shell::CommandCall& call);

// Runs `build` on a named thread with an 8 MiB stack and joins it at once.
// A thread that cannot start, or that ends by an exception, ends the process
// with 101 after its message on standard error.
shell::Context create_context_on_thread(const std::function<shell::Context()>& build);

}  // namespace dovra_derez::lib
