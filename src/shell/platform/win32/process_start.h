#pragma once
// Pieces of the process leaf that the Windows tests reach directly.
#include <windows.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "shell/result.h"

namespace shell::platform::win32 {

// Appends one argument so that CommandLineToArgvW reads it back unchanged.
void append_argument(std::wstring& command_line, std::wstring_view argument);

// Starts `application` (a full path, never searched for) with `arguments`,
// without waiting; the child's handles are closed at once. The error is the
// system's text for the failure.
Status start_detached(const std::wstring& application, const std::vector<std::wstring>& arguments);

// Display text of a ShellExecuteW result of 32 or less.
std::string shell_execute_failure_text(intptr_t code);

// The Windows folder's explorer.exe; Explorer is never searched for.
Result<std::wstring> explorer_path();

}  // namespace shell::platform::win32
