#pragma once
// Starting other programs without waiting for them.
#include <string>
#include <string_view>
#include <vector>

#include "shell/result.h"

namespace shell::platform {

// Opens a Windows Settings page ("ms-settings:notifications",
// "ms-settings:privacy-microphone"). Windows starts "explorer" with the URI;
// other platforms start the desktop's settings program on the matching panel.
// The error is the OS's text when the program cannot be started.
Status open_settings_uri(std::string_view settings_uri);

// Starts a downloaded installer without waiting for it. `args` are already
// quoted for the target's command line where that matters (Windows joins them
// with single blanks). The error is the display text of the start failure.
Status start_installer(const std::string& program, const std::vector<std::string>& args);

}  // namespace shell::platform
