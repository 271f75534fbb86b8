#pragma once
// Pieces of the process leaf that the Windows tests reach directly.
#include <windows.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "shell/platform/process.h"
#include "shell/base/result.h"

namespace shell::platform::win32 {

// One argument as CommandLineToArgvW reads it back unchanged: enclosed in
// double quotes when it is empty or holds white space, a quote or a slash.
std::wstring quote_argument(std::wstring_view argument);
// Appends one quoted argument, after a blank unless the line is empty.
void append_argument(std::wstring& command_line, std::wstring_view argument);

// Starts `application` (a full path, never searched for) with `arguments`,
// without waiting; the child's handles are closed at once. The error is the
// system's text for the failure.
Status start_detached(const std::wstring& application, const std::vector<std::wstring>& arguments);

// Display text of a ShellExecuteW result of 32 or less.
std::string shell_execute_failure_text(intptr_t code);

// The Windows folder's explorer.exe; Explorer is never searched for.
Result<std::wstring> explorer_path();

// msiexec.exe in SYSTEMROOT's System32 when that is an absolute path, else in
// the system folder that the OS reports; never a bare name.
Result<std::wstring> msiexec_path();

// What ShellExecuteW gets for an installer.
struct InstallerCommandLine {
  std::wstring program;
  std::wstring parameters;
};
Result<InstallerCommandLine> installer_command_line(const InstallerLaunch& launch);

}  // namespace shell::platform::win32
