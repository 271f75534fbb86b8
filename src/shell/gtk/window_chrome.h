#pragma once
// What the window manager draws around the windows: the icon windows show
// without one of their own, and the buttons a window that may not be
// minimised, maximised or resized must not offer. UI thread only.
#include <optional>

#include "shell/platform/image.h"
#include "shell/gtk/window_state.h"

namespace shell::gtk {

// Windows without an icon of their own show this one (_NET_WM_ICON); without
// it the window manager draws a generic glyph for the client.
void set_default_window_icon(const std::optional<Image>& icon);

// Once the window is realized, takes away the window manager's buttons and
// functions the window does not allow.
void limit_window_functions(WindowState* st);

}  // namespace shell::gtk
