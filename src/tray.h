#pragma once
// The tray icon and its menu: the user's way back to the main window and the
// way to end the client.
#include <string>

#include "shell/core/app.h"

namespace dovra_derez::lib {

// Builds the menu ("open", separator, "permissions", "updates", separator,
// "quit") and the tray icon "main"; the first error is returned as it is.
shell::Status build_tray(shell::App& app);

// A left click released shows the main window; nothing else does anything.
void handle_tray_click(shell::App& app, const shell::TrayIconEvent& event);

// The menu's actions by item id; unknown ids do nothing.
void handle_tray_menu(shell::App& app, const std::string& id);

}  // namespace dovra_derez::lib
