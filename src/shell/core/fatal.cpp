/*
 * Writes the message and a line break to standard error, flushes it, and ends the process with
 * failed_start_exit_code.
 */
#include "shell/core/fatal.h"

#include <cstdio>
#include <cstdlib>

namespace shell {

void fatal(std::string_view message) {
  std::fwrite(message.data(), 1, message.size(), stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
  std::_Exit(failed_start_exit_code);
}

}  // namespace shell
