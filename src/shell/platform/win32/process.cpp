// Starting Explorer with a Settings URI and installers through the Windows shell.
#include "shell/platform/process.h"

#include <windows.h>
#include <objbase.h>
#include <shellapi.h>

#include <algorithm>

#include "shell/platform/win32/process_start.h"
#include "shell/platform/win32/text.h"

namespace shell::platform {
namespace win32 {

void append_argument(std::wstring& command_line, std::wstring_view argument) {
  if (!command_line.empty()) command_line += L' ';
  if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring_view::npos) {
    command_line += argument;
    return;
  }
  command_line += L'"';
  size_t backslashes = 0;
  for (const wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes are literal unless they end up before a quote.
    if (c == L'"') command_line.append(backslashes * 2 + 1, L'\\');
    else command_line.append(backslashes, L'\\');
    backslashes = 0;
    command_line += c;
  }
  command_line.append(backslashes * 2, L'\\');
  command_line += L'"';
}

Status start_detached(const std::wstring& application, const std::vector<std::wstring>& arguments) {
  std::wstring command_line;
  append_argument(command_line, application);
  for (const auto& argument : arguments) append_argument(command_line, argument);

  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION child{};
  if (!CreateProcessW(application.c_str(), command_line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &startup, &child)) {
    return fail(os_error_text(GetLastError()));
  }
  CloseHandle(child.hThread);
  CloseHandle(child.hProcess);
  return {};
}

std::string shell_execute_failure_text(intptr_t code) {
  switch (code) {
    case 0:
      return "the system is out of memory or resources";
    case ERROR_FILE_NOT_FOUND:  // 2
    case ERROR_PATH_NOT_FOUND:  // 3
    case ERROR_ACCESS_DENIED:  // 5
    case ERROR_NOT_ENOUGH_MEMORY:  // 8
    case ERROR_BAD_FORMAT:  // 11
      return os_error_text(static_cast<DWORD>(code));
    case SE_ERR_SHARE:
      return "a sharing violation occurred";
    case SE_ERR_ASSOCINCOMPLETE:
    case SE_ERR_NOASSOC:
      return "no application is associated with the installer";
    case SE_ERR_DDETIMEOUT:
    case SE_ERR_DDEFAIL:
    case SE_ERR_DDEBUSY:
      return "the DDE transaction failed";
    case SE_ERR_DLLNOTFOUND:
      return "the specified DLL was not found";
    default:
      return "ShellExecuteW failed with code " + std::to_string(code);
  }
}

Result<std::wstring> explorer_path() {
  std::wstring folder(MAX_PATH, L'\0');
  UINT n = GetWindowsDirectoryW(folder.data(), static_cast<UINT>(folder.size()));
  if (n >= folder.size()) {
    folder.resize(n);
    n = GetWindowsDirectoryW(folder.data(), static_cast<UINT>(folder.size()));
  }
  if (n == 0 || n >= folder.size()) return fail(os_error_text(GetLastError()));
  folder.resize(n);
  if (folder.back() != L'\\') folder += L'\\';
  return folder + L"explorer.exe";
}

}  // namespace win32

namespace {

// Explorer would run whatever it is handed; only Settings page addresses pass.
bool is_settings_uri(std::string_view uri) {
  constexpr std::string_view scheme = "ms-settings:";
  if (!uri.starts_with(scheme)) return false;
  return std::all_of(uri.begin(), uri.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("-._~:/?#[]@!$&'()*+,;=%").find(c) != std::string_view::npos;
  });
}

// ShellExecuteW may hand the file to shell extensions, which expect COM on the thread.
class ComForThisCall {
 public:
  ComForThisCall() : ok_(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE))) {}
  ~ComForThisCall() {
    if (ok_) CoUninitialize();
  }
  ComForThisCall(const ComForThisCall&) = delete;
  ComForThisCall& operator=(const ComForThisCall&) = delete;

 private:
  bool ok_;
};

}  // namespace

Status open_settings_uri(std::string_view settings_uri) {
  if (!is_settings_uri(settings_uri)) return fail("not a Settings page address: " + std::string(settings_uri));
  const auto uri = win32::widen(settings_uri);
  if (!uri) return fail("not a Settings page address: " + std::string(settings_uri));
  const auto explorer = win32::explorer_path();
  if (!explorer) return fail(explorer.error());
  return win32::start_detached(*explorer, {*uri});
}

Status start_installer(const std::string& program, const std::vector<std::string>& args) {
  const auto file = win32::widen(program);
  if (!file) return fail("installer path is not valid text");
  std::wstring parameters;
  for (size_t i = 0; i < args.size(); ++i) {
    const auto wide = win32::widen(args[i]);
    if (!wide) return fail("installer argument is not valid text");
    if (i > 0) parameters += L' ';
    parameters += *wide;
  }
  ComForThisCall com;
  const auto result = reinterpret_cast<intptr_t>(
      ShellExecuteW(nullptr, L"open", file->c_str(), parameters.c_str(), nullptr, SW_SHOW));
  if (result > 32) return {};
  return fail(win32::shell_execute_failure_text(result));
}

}  // namespace shell::platform
