#pragma once
// Installer command lines for the Windows target. Pure and portable, so the
// same code is tested here and cross-compiled for Windows.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace shell::updater {

// One argument in the Windows command-line convention (what CommandLineToArgvW
// reads back unchanged): enclosed in double quotes when it is empty or holds a
// blank, a tab or a slash; embedded quotes and the backslashes before them are
// escaped in every case.
std::string quote_windows_arg(std::string_view arg);

// NSIS installer, passive mode, restarting the application afterwards:
// "/P", "/UPDATE", "/R", "/ARGS", then the running process's arguments
// (without its program path), each quoted.
std::vector<std::string> nsis_installer_args(const std::vector<std::string>& relaunch_args);

// msiexec.exe in <system_root>\System32, or the bare name without a system root.
std::string msiexec_path(const std::optional<std::string>& system_root);

// Windows Installer package, passive mode, restarting the application:
// "/i", the quoted package path, "/passive", "/promptrestart",
// "AUTOLAUNCHAPP=True", "LAUNCHAPPARGS=\"...\"".
std::vector<std::string> msi_installer_args(const std::string& package_path,
                                            const std::vector<std::string>& relaunch_args);

}  // namespace shell::updater
