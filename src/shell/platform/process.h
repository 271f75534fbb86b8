#pragma once
// Starting other programs without waiting for them.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "shell/base/result.h"

namespace shell::platform {

// Opens a Windows Settings page ("ms-settings:notifications",
// "ms-settings:privacy-microphone"). Windows starts "explorer" with the URI;
// other platforms start the desktop's settings program on the matching panel.
// The error is the OS's text when the program cannot be started.
Status open_settings_uri(std::string_view settings_uri);

enum class InstallerKind { nsis, msi };

inline constexpr std::string_view no_windows_installer_text =
    "Windows Installer packages cannot be installed on this system";

// A verified installer as the update facility staged it.
struct InstallerLaunch {
  InstallerKind kind;
  std::filesystem::path file;              // absolute: the installer, or the Windows Installer package
  std::vector<std::string> relaunch_args;  // the running process's arguments after its program path
  // The staging folder's claim (package_files.h), -1 for none. A POSIX
  // installer inherits it as descriptor 3 and so keeps the folder from being
  // removed at the next start while it runs; the Windows shell passes no
  // handle on, and there the running installer's own file does that.
  intptr_t folder_claim = -1;
};

// Starts the installer in passive mode, telling it to start the client again
// with `relaunch_args`, without waiting for it: an NSIS installer gets "/P",
// "/UPDATE", "/R", "/ARGS" and the arguments; a Windows Installer package goes
// to the system's msiexec. Nothing is started by a relative path. The error is
// the display text of the start failure.
Status start_installer(const InstallerLaunch& launch);

}  // namespace shell::platform
