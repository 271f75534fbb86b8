#pragma once
#include <optional>

#include "shell/platform/image.h"

namespace shell::platform {

// The executable's own application icon at the system icon size (32 when the
// system reports none), or nothing when it cannot be read.
std::optional<Image> load_default_window_icon();

}  // namespace shell::platform
