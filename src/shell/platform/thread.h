#pragma once
// A thread with a name and a stack size of its own, for work that must not
// run on the caller's stack.
#include <cstddef>
#include <functional>
#include <string_view>

#include "shell/base/result.h"

namespace shell::platform {

// Runs `job` on a new thread called `name` with a stack of `stack_size` bytes
// and waits for it to end. The error is the system's text when the thread
// cannot start; an exception out of `job` is thrown again here.
Status run_on_own_thread(std::string_view name, std::size_t stack_size, const std::function<void()>& job);

}  // namespace shell::platform
