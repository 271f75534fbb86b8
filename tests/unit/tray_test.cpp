/*
 * Tests the tray: lib::build_tray registers one tray with id "main", the product name as tooltip,
 * the default window icon when there is one, and a fixed menu. lib::handle_tray_click and
 * lib::handle_tray_menu then act on icon and menu events. Showing the main window means
 * unminimize, show and focus in that order. The menu entries then emit events to windows, and quit
 * exits with code 0. The backend's log, delivered events, injected failures and exit_code let each
 * case check what happened and in what order.
 */
#include "tray.h"

#include <gtest/gtest.h>

#include "support/test_shell.h"

using namespace dovra_derez;
namespace t = shell::testing;

namespace {

// Both windows listen to both events so delivery to each can be seen. The log is cleared so later
// checks see only what the handler did.
shell::App app_with_windows() {
  auto app = t::make_app();
  for (const char* label : {"main", "incoming-call"}) {
    shell::WindowDescription d;
    d.label = label;
    d.visible = false;
    if (!app.create_window(d)) throw std::runtime_error("window");
    t::listen(app, label, "open-permissions");
    t::listen(app, label, "desktop-update:check");
  }
  t::backend().clear_log();
  return app;
}

// The main window counts as shown only when all three calls were logged and the backend's window
// is visible.
bool main_shown() {
  return t::backend().logged("unminimize main") && t::backend().logged("show main") &&
         t::backend().logged("focus main") && t::backend().windows.at("main").visible;
}

// Labels are sorted so delivery order does not matter, and every payload is expected to be null.
std::vector<std::string> labels_of(const std::vector<t::EmittedEvent>& events) {
  std::vector<std::string> labels;
  for (const auto& e : events) {
    labels.push_back(e.label);
    EXPECT_TRUE(e.payload.is_null()) << e.event;
  }
  std::sort(labels.begin(), labels.end());
  return labels;
}

}  // namespace

TEST(TrayConstruction, MenuIconAndHandlers) {
  shell::Context context;
  context.config.product_name = "dovra.derez";
  context.config.identifier = "derez.dovra.app";
  context.default_window_icon = shell::Image{2, 1, {1, 2, 3, 4, 5, 6, 7, 8}};
  auto app = t::make_app({}, context);
  ASSERT_TRUE(lib::build_tray(app).has_value());

  ASSERT_EQ(t::backend().trays.size(), 1u);
  const auto& tray = t::backend().trays[0];
  EXPECT_EQ(tray.id, "main");
  EXPECT_EQ(tray.tooltip, "dovra.derez");
  // The menu does not open on a left click, which is left to on_icon_event.
  EXPECT_FALSE(tray.menu_on_left_click);
  ASSERT_TRUE(tray.icon.has_value());
  EXPECT_EQ(tray.icon->rgba, context.default_window_icon->rgba);
  EXPECT_TRUE(tray.on_icon_event && tray.on_menu_event);

  ASSERT_TRUE(tray.menu.has_value());
  struct Row {
    const char* id;  // nullptr: separator
    const char* text;
    std::optional<std::string> accelerator;
  };
  // The expected menu has six entries, two of them separators, and only Quit carries an
  // accelerator.
  const std::vector<Row> expected = {
      {"open", "Open dovra.derez", std::nullopt},
      {nullptr, nullptr, std::nullopt},
      {"permissions", "Permissions\u2026", std::nullopt},
      {"updates", "Check for Updates\u2026", std::nullopt},
      {nullptr, nullptr, std::nullopt},
      {"quit", "Quit dovra.derez", "CmdOrCtrl+Q"},
  };
  const auto& entries = tray.menu->entries;
  ASSERT_EQ(entries.size(), expected.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    const auto* item = std::get_if<shell::MenuItem>(&entries[i].item);
    // A separator is an entry whose item is not a MenuItem.
    if (!expected[i].id) {
      EXPECT_EQ(item, nullptr) << i;
      continue;
    }
    ASSERT_NE(item, nullptr) << i;
    EXPECT_EQ(item->id, expected[i].id);
    EXPECT_EQ(item->text, expected[i].text);
    EXPECT_TRUE(item->enabled);
    EXPECT_EQ(item->accelerator, expected[i].accelerator);
  }
  // "…" is the one character U+2026, not three full stops.
  EXPECT_EQ(std::get<shell::MenuItem>(entries[2].item).text, "Permissions\xE2\x80\xA6");
}

TEST(TrayConstruction, NoDefaultIconMeansNoImage) {
  auto app = t::make_app();
  ASSERT_FALSE(app.default_window_icon().has_value());
  ASSERT_TRUE(lib::build_tray(app).has_value());
  ASSERT_EQ(t::backend().trays.size(), 1u);
  EXPECT_FALSE(t::backend().trays[0].icon.has_value());
  EXPECT_TRUE(t::backend().trays[0].menu.has_value());
}

TEST(TrayConstruction, TrayFailureIsReturnedAsItIs) {
  auto app = t::make_app();
  // The backend's failure text is expected back from build_tray unchanged.
  t::backend().failures["create_tray_icon "] = "no notification area";
  auto built = lib::build_tray(app);
  ASSERT_FALSE(built.has_value());
  EXPECT_EQ(built.error(), "no notification area");
}

TEST(TrayClick, OnlyAReleasedLeftClickShowsTheMainWindow) {
  using Kind = shell::TrayIconEvent::Kind;
  using B = shell::MouseButton;
  using S = shell::MouseButtonState;
  struct Case {
    Kind kind;
    B button;
    S state;
    bool shows;
  };
  // Only a click with the left button in the up state shows the window. Every other kind, button
  // or state is ignored.
  const Case cases[] = {
      {Kind::click, B::left, S::up, true},           {Kind::click, B::left, S::down, false},
      {Kind::click, B::right, S::up, false},         {Kind::click, B::right, S::down, false},
      {Kind::click, B::middle, S::up, false},        {Kind::double_click, B::left, S::up, false},
      {Kind::enter, B::left, S::up, false},          {Kind::move, B::left, S::up, false},
      {Kind::leave, B::left, S::up, false},
  };
  for (const auto& c : cases) {
    auto app = app_with_windows();
    shell::TrayIconEvent event;
    event.kind = c.kind;
    event.button = c.button;
    event.state = c.state;
    event.id = "main";
    lib::handle_tray_click(app, event);
    EXPECT_EQ(main_shown(), c.shows) << static_cast<int>(c.kind) << "/" << static_cast<int>(c.button) << "/"
                                     << static_cast<int>(c.state);
    if (!c.shows) {
      // An ignored event leaves the backend log empty, so nothing was even attempted.
      EXPECT_TRUE(t::backend().log.empty());
    }
  }
}

TEST(TrayClick, WithoutAMainWindowNothingHappens) {
  auto app = t::make_app();
  shell::TrayIconEvent event;
  // A default event with no windows created must not show anything, and must not throw.
  lib::handle_tray_click(app, event);
  EXPECT_FALSE(t::backend().logged("show main"));
}

TEST(TrayMenu, OpenShowsTheMainWindowOnly) {
  auto app = app_with_windows();
  lib::handle_tray_menu(app, "open");
  EXPECT_TRUE(main_shown());
  EXPECT_TRUE(t::backend().delivered.empty());
}

TEST(TrayMenu, PermissionsShowsThenTellsEveryWindow) {
  auto app = app_with_windows();
  bool shown_before_event = false;
  // The listener runs when the event is delivered and records whether main was already visible.
  // This proves that showing happens before emitting.
  app.listen("open-permissions", [&](const shell::Json& payload) {
    shown_before_event = t::backend().windows.at("main").visible && payload.is_null();
  });
  lib::handle_tray_menu(app, "permissions");
  EXPECT_TRUE(main_shown());
  EXPECT_TRUE(shown_before_event);
  EXPECT_EQ(labels_of(t::backend().events_named("open-permissions")),
            (std::vector<std::string>{"incoming-call", "main"}));
  EXPECT_TRUE(t::backend().events_named("desktop-update:check").empty());
}

TEST(TrayMenu, UpdatesShowsThenTellsMainOnly) {
  auto app = app_with_windows();
  lib::handle_tray_menu(app, "updates");
  EXPECT_TRUE(main_shown());
  // Updates goes to main only, while permissions goes to every window.
  EXPECT_EQ(labels_of(t::backend().events_named("desktop-update:check")), (std::vector<std::string>{"main"}));
  EXPECT_TRUE(t::backend().events_named("open-permissions").empty());
}

TEST(TrayMenu, EventsStillGoWithoutAMainWindowAndFailuresAreIgnored) {
  {
    auto app = t::make_app();
    shell::WindowDescription d;
    d.label = "incoming-call";
    ASSERT_TRUE(app.create_window(d).has_value());
    t::listen(app, "incoming-call", "open-permissions");
    lib::handle_tray_menu(app, "permissions");
    lib::handle_tray_menu(app, "updates");
    EXPECT_EQ(labels_of(t::backend().events_named("open-permissions")), (std::vector<std::string>{"incoming-call"}));
  }
  // A main window that cannot be restored, shown or focused still gets its event.
  auto app = app_with_windows();
  // Each of the three show steps now fails. The log shows that all three are still tried in order
  // for each menu action, and the events are delivered anyway.
  for (const char* op : {"unminimize main", "show main", "focus main"}) t::backend().failures[op] = "window gone";
  lib::handle_tray_menu(app, "permissions");
  lib::handle_tray_menu(app, "updates");
  EXPECT_EQ(t::backend().log, (std::vector<std::string>{"unminimize main", "show main", "focus main", "unminimize main",
                                                         "show main", "focus main"}));
  EXPECT_FALSE(t::backend().windows.at("main").visible);
  EXPECT_EQ(labels_of(t::backend().events_named("open-permissions")),
            (std::vector<std::string>{"incoming-call", "main"}));
  EXPECT_EQ(labels_of(t::backend().events_named("desktop-update:check")), (std::vector<std::string>{"main"}));
}

TEST(TrayMenu, QuitExitsWithZeroWithoutShowingAnything) {
  auto app = app_with_windows();
  try {
    // In tests, exit throws ExitCalled, so reaching ADD_FAILURE means quit returned instead of
    // exiting.
    lib::handle_tray_menu(app, "quit");
    ADD_FAILURE() << "quit returned";
  } catch (const t::ExitCalled& exit) {
    EXPECT_EQ(exit.code, 0);
  }
  EXPECT_FALSE(t::backend().logged("show main"));
}

TEST(TrayMenu, OtherIdsDoNothing) {
  // Ids must match exactly. Changes in case, a trailing blank or an event name log nothing,
  // deliver nothing and do not exit.
  for (const char* id : {"", "Open", "quit ", "QUIT", "open-permissions", "main"}) {
    auto app = app_with_windows();
    lib::handle_tray_menu(app, id);
    EXPECT_TRUE(t::backend().log.empty()) << id;
    EXPECT_TRUE(t::backend().delivered.empty()) << id;
    EXPECT_FALSE(t::backend().exit_code.has_value()) << id;
  }
}
