#pragma once
// A start-up that cannot go on, or a compiled-in setting that does not hold,
// ends the process at once: the message and a line break on standard error,
// then exit code 101. Neither exit handlers nor the shell's clean-up run.
#include <string_view>

namespace shell {

inline constexpr int failed_start_exit_code = 101;

[[noreturn]] void fatal(std::string_view message);

}  // namespace shell
