#pragma once
// The system's text for an error number, with the number:
// "No such file or directory (os error 2)".
#include <string>
#include <system_error>

namespace shell::platform {

inline std::string os_error(int code) {
  return std::system_category().message(code) + " (os error " + std::to_string(code) + ")";
}

}  // namespace shell::platform
