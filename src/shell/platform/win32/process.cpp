// Starting Explorer with a Settings URI and installers through the Windows shell.
#include "shell/platform/process.h"

#include <windows.h>
#include <objbase.h>
#include <shellapi.h>

#include <algorithm>
#include <filesystem>

#include "shell/platform/win32/process_start.h"
#include "shell/platform/win32/text.h"

namespace shell::platform {
namespace win32 {

std::wstring quote_argument(std::wstring_view argument) {
  // Slashes too: an installer would read an unquoted "/x" inside an argument as a switch.
  if (!argument.empty() && argument.find_first_of(L" \t\n\v\"/") == std::wstring_view::npos)
    return std::wstring(argument);
  std::wstring out = L"\"";
  size_t backslashes = 0;
  for (const wchar_t c : argument) {
    // Backslashes are only counted here; how many are written depends on what follows the run.
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes are literal unless they end up before a quote.
    if (c == L'"') out.append(backslashes * 2 + 1, L'\\');
    else out.append(backslashes, L'\\');
    backslashes = 0;
    out += c;
  }
  // A trailing run is doubled so that the closing quote added next is not read as escaped.
  out.append(backslashes * 2, L'\\');
  out += L'"';
  return out;
}

void append_argument(std::wstring& command_line, std::wstring_view argument) {
  if (!command_line.empty()) command_line += L' ';
  command_line += quote_argument(argument);
}

// The application also becomes the first quoted argument of the line, since the child reads its
// own name from there.
Status start_detached(const std::wstring& application, const std::vector<std::wstring>& arguments) {
  std::wstring command_line;
  append_argument(command_line, application);
  for (const auto& argument : arguments) append_argument(command_line, argument);

  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION child{};
  // Passing the full path as the application name stops any search; the line goes in through
  // data() because CreateProcessW needs a writable buffer, and handles are not inherited.
  if (!CreateProcessW(application.c_str(), command_line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &startup, &child)) {
    return fail(os_error_text(GetLastError()));
  }
  // Closing both handles does not end the child; it only leaves it unwatched.
  CloseHandle(child.hThread);
  CloseHandle(child.hProcess);
  return {};
}

// ShellExecuteW results of 32 or less are error codes; the small ones are Win32 error numbers and
// get the system's text, the SE_ERR ones fixed phrases, and any other value is reported by its
// number.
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

namespace {

// `file` in the folder GetWindowsDirectoryW or GetSystemDirectoryW reports.
Result<std::wstring> in_system_folder(UINT(WINAPI* folder_of)(LPWSTR, UINT), std::wstring_view file) {
  // First try with MAX_PATH characters; when the folder is longer, the call returns the size it
  // needs, including the terminator.
  std::wstring folder(MAX_PATH, L'\0');
  UINT n = folder_of(folder.data(), static_cast<UINT>(folder.size()));
  if (n >= folder.size()) {
    folder.resize(n);
    n = folder_of(folder.data(), static_cast<UINT>(folder.size()));
  }
  // Zero is a failure, and a result still too large means the folder changed between the two
  // calls.
  if (n == 0 || n >= folder.size()) return fail(os_error_text(GetLastError()));
  // Cuts the terminator and the unused room, leaving only the folder's characters.
  folder.resize(n);
  if (folder.back() != L'\\') folder += L'\\';
  return folder.append(file);
}

}  // namespace

Result<std::wstring> explorer_path() { return in_system_folder(GetWindowsDirectoryW, L"explorer.exe"); }

Result<std::wstring> msiexec_path() {
  // SYSTEMROOT is honoured only as an absolute path; otherwise the system folder the OS reports.
  std::wstring root(MAX_PATH, L'\0');
  // On success n is the length without the terminator; when the buffer is too small it is the size
  // needed, terminator included, hence the second call.
  DWORD n = GetEnvironmentVariableW(L"SYSTEMROOT", root.data(), static_cast<DWORD>(root.size()));
  if (n >= root.size()) {
    root.resize(n);
    n = GetEnvironmentVariableW(L"SYSTEMROOT", root.data(), static_cast<DWORD>(root.size()));
  }
  // A zero result means the variable is unset or empty, which falls through to the folder the OS
  // reports.
  if (n > 0 && n < root.size()) {
    root.resize(n);
    // A relative root would resolve against the current folder, so it is ignored.
    if (std::filesystem::path(root).is_absolute()) {
      if (root.back() != L'\\' && root.back() != L'/') root += L'\\';
      return root + L"System32\\msiexec.exe";
    }
  }
  return in_system_folder(GetSystemDirectoryW, L"msiexec.exe");
}

// NSIS packages run themselves with fixed switches and the quoted relaunch arguments; MSI packages
// go through msiexec with the arguments packed in one property, so the args "a b" and "c" give
// LAUNCHAPPARGS="""a b"" c".
Result<InstallerCommandLine> installer_command_line(const InstallerLaunch& launch) {
  std::wstring package = launch.file.wstring();
  // A relative package path would be resolved against whatever folder the shell call uses.
  if (!launch.file.is_absolute()) return fail("the installer path is not absolute: " + narrow(package));
  std::vector<std::wstring> relaunch;
  for (const auto& argument : launch.relaunch_args) {
    auto wide = widen(argument);
    // One argument that is not valid UTF-8 or holds a NUL aborts the whole line.
    if (!wide) return fail("installer argument is not valid text");
    relaunch.push_back(quote_argument(*wide));
  }
  InstallerCommandLine line;
  if (launch.kind == InstallerKind::nsis) {
    line.program = package;
    line.parameters = L"/P /UPDATE /R /ARGS";
    for (const auto& argument : relaunch) line.parameters += L" " + argument;
    return line;
  }
  auto msiexec = msiexec_path();
  if (!msiexec) return fail(msiexec.error());
  line.program = *msiexec;
  // Inside an installer property's double quotes a quote is written twice.
  std::wstring property;
  for (size_t i = 0; i < relaunch.size(); ++i) {
    if (i > 0) property += L' ';
    for (const wchar_t c : relaunch[i]) {
      property += c;
      if (c == L'"') property += L'"';
    }
  }
  line.parameters = L"/i " + quote_argument(package) + L" /passive /promptrestart AUTOLAUNCHAPP=True LAUNCHAPPARGS=\"" +
                    property + L"\"";
  return line;
}

}  // namespace win32

namespace {

// Explorer would run whatever it is handed; only Settings page addresses pass.
bool is_settings_uri(std::string_view uri) {
  // The scheme must match in this exact case, and every character must be an ASCII letter, digit
  // or URI delimiter, so blanks, quotes, backslashes and non-ASCII text are refused and the
  // address stays one argument.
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
  // Both S_OK and S_FALSE count as success and are balanced by CoUninitialize; a thread already in
  // another apartment mode fails the call and is left as it was.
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

// The address is checked before widening, and Explorer gets it as its only argument.
Status open_settings_uri(std::string_view settings_uri) {
  if (!is_settings_uri(settings_uri)) return fail("not a Settings page address: " + std::string(settings_uri));
  const auto uri = win32::widen(settings_uri);
  if (!uri) return fail("not a Settings page address: " + std::string(settings_uri));
  const auto explorer = win32::explorer_path();
  if (!explorer) return fail(explorer.error());
  return win32::start_detached(*explorer, {*uri});
}

Status start_installer(const InstallerLaunch& launch) {
  const auto line = win32::installer_command_line(launch);
  if (!line) return fail(line.error());
  // Lives until the function returns, so COM stays initialized for the whole ShellExecuteW call.
  ComForThisCall com;
  const auto result = reinterpret_cast<intptr_t>(
      ShellExecuteW(nullptr, L"open", line->program.c_str(), line->parameters.c_str(), nullptr, SW_SHOW));
  // Only values above 32 mean the shell started the installer.
  if (result > 32) return {};
  return fail(win32::shell_execute_failure_text(result));
}

}  // namespace shell::platform
