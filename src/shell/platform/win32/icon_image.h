#pragma once
// Pieces of the icon leaf that the Windows tests reach directly.
#include <windows.h>

#include <optional>

#include "shell/platform/image.h"

namespace shell::platform::win32 {

// A system icon dimension, with 32 standing in for a missing (0 or less) one.
int icon_dimension(int reported);

// The icon's colour bitmap as RGBA; alpha comes from the mask when the colour
// bitmap carries none. Nothing for a monochrome or unreadable icon. The icon
// itself stays with the caller.
std::optional<Image> image_from_icon(HICON icon);

// Icon resource `id` of `module` at the given size, converted as above.
std::optional<Image> load_icon_resource(HMODULE module, int id, int width, int height);

}  // namespace shell::platform::win32
