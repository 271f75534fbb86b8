/*
 * Builds the tray icon with a four-item menu and routes its events. build_tray creates each item
 * in order, assembles the menu with two separators and attaches handle_tray_click and
 * handle_tray_menu as the callbacks. The handlers bring up the main window and, for some menu ids,
 * also send an event to the page or end the app.
 */
#include "tray.h"

#include <utility>
#include <vector>

#include "context/context.h"
#include "web_app.h"

namespace dovra_derez::lib {
namespace {

// Builds each MenuItem with its third field fixed to true and an accelerator only where one is
// given.
shell::MenuItem item(std::string id, std::string text, std::optional<std::string> accelerator = std::nullopt) {
  return shell::MenuItem{std::move(id), std::move(text), true, std::move(accelerator)};
}

}  // namespace

shell::Status build_tray(shell::App& app) {
  std::vector<shell::MenuItem> items;
  // The items are created in this order, and the menu below depends on it by index: items[0] is
  // "open", [1] "permissions", [2] "updates" and [3] "quit".
  for (auto description : {item("open", "Open dovra.derez"), item("permissions", "Permissions\u2026"),
                           item("updates", "Check for Updates\u2026"), item("quit", "Quit dovra.derez", "CmdOrCtrl+Q")}) {
    auto created = app.create_menu_item(std::move(description));
    // Stops at the first failure; any items created before it go unused.
    if (!created) return shell::fail(created.error());
    items.push_back(std::move(*created));
  }

  auto menu = app.create_menu({
      shell::MenuEntry{items[0]},
      shell::MenuEntry::separator(),
      shell::MenuEntry{items[1]},
      shell::MenuEntry{items[2]},
      shell::MenuEntry::separator(),
      shell::MenuEntry{items[3]},
  });
  if (!menu) return shell::fail(menu.error());

  shell::TrayIconDescription tray;
  tray.id = "main";
  tray.tooltip = std::string(context::product_name);
  tray.menu = std::move(*menu);
  // With the menu kept off left clicks, a left click reaches handle_tray_click and opens the
  // window instead.
  tray.menu_on_left_click = false;
  tray.icon = app.default_window_icon();
  tray.on_icon_event = handle_tray_click;
  tray.on_menu_event = handle_tray_menu;
  return app.create_tray_icon(std::move(tray));
}

void handle_tray_click(shell::App& app, const shell::TrayIconEvent& event) {
  // Only the release counts, so one click shows the window once rather than on both press and
  // release.
  if (event.kind == shell::TrayIconEvent::Kind::click && event.button == shell::MouseButton::left &&
      event.state == shell::MouseButtonState::up) {
    web_app::show_main_window(app);
  }
}

void handle_tray_menu(shell::App& app, const std::string& id) {
  if (id == "open") {
    web_app::show_main_window(app);
  } else if (id == "permissions") {
    web_app::show_main_window(app);
    (void)app.emit("open-permissions", nullptr);
  } else if (id == "updates") {
    web_app::show_main_window(app);
    (void)app.emit_to(web_app::main_window_label, "desktop-update:check", nullptr);
  } else if (id == "quit") {
    app.exit(0);
  }
}

}  // namespace dovra_derez::lib
