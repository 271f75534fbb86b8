#pragma once
#include <cstdint>
#include <optional>
#include <span>

#include "shell/platform/image.h"

namespace shell::platform {

// No metric for a window icon exists on X11/GTK; this is the size Windows
// reports at 96 dpi, which the window manager scales as it likes.
inline constexpr int kSystemIconSize = 32;

// A complete PNG scaled to size x size as 8-bit straight RGBA; nothing when
// the bytes are not one (truncated, corrupt) or size is not positive.
std::optional<Image> decode_icon(std::span<const uint8_t> bytes, int size);

}  // namespace shell::platform
