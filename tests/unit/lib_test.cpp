/*
 * Checks the application library against the recording test shell: t::make_app builds an app, its
 * builder callback may register lib hooks, and t::backend() records windows, trays and a failures
 * map. Text stored under a key made of an operation name, a space and a label makes that step fail
 * with exactly that text. The tests cover which windows hide on close, the order of the setup
 * steps, the fatal startup exits, and one product version everywhere.
 */
#include "lib.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "context/context.h"
#include "support/test_shell.h"
#include "updates.h"
#include "web_app.h"

using namespace dovra_derez;
namespace t = shell::testing;

TEST(CloseToHide, OnlyTheTwoWindowsAreKept) {
  auto app = t::make_app([](shell::Builder& b) { b.on_window_event(lib::hide_on_close); });
  // Near misses of the two kept labels (a suffix, a capital letter and a longer name) show that
  // the match is on the whole label, case included.
  for (const char* label : {"main", "incoming-call", "main2", "Main", "incoming-call-2"}) {
    shell::WindowDescription d;
    d.label = label;
    ASSERT_TRUE(app.create_window(d).has_value());
  }
  struct Case {
    const char* label;
    bool kept;
  };
  for (const Case& c : {Case{"main", true}, Case{"incoming-call", true}, Case{"main2", false}, Case{"Main", false},
                        Case{"incoming-call-2", false}}) {
    shell::WindowEvent close(shell::WindowEventKind::close_requested);
    t::backend().hooks.on_window_event(c.label, close);
    // A kept window has its close prevented and is hidden, while for the other three the close
    // goes ahead and visibility is untouched.
    EXPECT_EQ(close.close_prevented(), c.kept) << c.label;
    EXPECT_EQ(t::backend().windows.at(c.label).visible, !c.kept) << c.label;
  }
  // Any other event changes nothing.
  shell::WindowEvent focus(shell::WindowEventKind::focused);
  // The loop above hid main, so it is made visible again; otherwise the last check could not tell
  // whether the focus event hid it.
  t::backend().windows.at("main").visible = true;
  t::backend().hooks.on_window_event("main", focus);
  EXPECT_FALSE(focus.close_prevented());
  EXPECT_TRUE(t::backend().windows.at("main").visible);
}

TEST(CloseToHide, HideFailureIsDropped) {
  auto app = t::make_app([](shell::Builder& b) { b.on_window_event(lib::hide_on_close); });
  shell::WindowDescription d;
  d.label = "main";
  ASSERT_TRUE(app.create_window(d).has_value());
  // The hide step now fails, yet the close is still prevented and no error escapes the hook, so
  // the window simply stays visible.
  t::backend().failures["hide main"] = "cannot hide";
  shell::WindowEvent close(shell::WindowEventKind::close_requested);
  t::backend().hooks.on_window_event("main", close);
  EXPECT_TRUE(close.close_prevented());
  EXPECT_TRUE(t::backend().windows.at("main").visible);
}

TEST(Setup, StopsAtTheFirstFailingStepInOrder) {
  // Main window, then the tray, then the pop-up; nothing after a failure runs
  // (a successful pass would go on to start the update thread).
  struct Case {
    const char* failing;
    bool main, tray, popup;
  };
  // The tray has no label, so its failure key ends in the separating space.
  for (const Case& c : {Case{"create_window main", false, false, false}, Case{"create_tray_icon ", true, false, false},
                        Case{"create_window incoming-call", true, true, false}}) {
    auto app = t::make_app({}, context::build_app_context(shell::Assets{}));
    t::backend().failures[c.failing] = "step failed";
    auto r = lib::setup_app(app);
    ASSERT_FALSE(r.has_value()) << c.failing;
    EXPECT_EQ(r.error(), "step failed") << c.failing;
    EXPECT_EQ(t::backend().windows.contains("main"), c.main) << c.failing;
    EXPECT_EQ(t::backend().trays.size(), c.tray ? 1u : 0u) << c.failing;
    EXPECT_EQ(t::backend().windows.contains("incoming-call"), c.popup) << c.failing;
  }
}

using StartupDeathTest = ::testing::Test;

TEST(StartupDeathTest, ContextThreadFailureExits101) {
  EXPECT_EXIT(lib::create_context_on_thread([]() -> shell::Context { throw std::runtime_error("bad address"); }),
              ::testing::ExitedWithCode(101),
              "bad address\ncreating the application context failed with a fatal error\n");
}

TEST(StartupDeathTest, SetupFailureExits101WithTheHookText) {
  // Through shell::run the same failure becomes a fatal exit whose message wraps the step's text
  // in two prefixes, and the anchors require that nothing else is printed.
  EXPECT_EXIT(
      {
        auto app = t::make_app([](shell::Builder& b) { b.setup(lib::setup_app); },
                               context::build_app_context(shell::Assets{}));
        t::backend().failures["create_window main"] = "the display went away";
        shell::run(app);
      },
      ::testing::ExitedWithCode(101),
      "^Failed to setup app: error encountered during setup hook: the display went away\n$");
}

TEST(StartupDeathTest, PopUpFailureStopsAfterMainWindowAndTray) {
  EXPECT_EXIT(
      {
        auto app = t::make_app([](shell::Builder& b) { b.setup(lib::setup_app); },
                               context::build_app_context(shell::Assets{}));
        t::backend().failures["create_window incoming-call"] = "out of windows";
        try {
          // If setup wrongly succeeded, run would throw LoopStarted where the event loop begins;
          // catching it and exiting 0 makes that case fail the expected exit code.
          shell::run(app);
        } catch (const t::LoopStarted&) {
        }
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(101),
      "^Failed to setup app: error encountered during setup hook: out of windows\n$");
}

// One version: what the page is told and what the updater compares and
// announces are the CMake project's.
TEST(ProductVersion, IsTheProjectsEverywhere) {
  auto app = t::make_app({}, context::build_app_context(shell::Assets{}));
  ASSERT_TRUE(web_app::create_main_window(app).has_value());
  // The call is made as if from a page under the web application's own address, so the version
  // command answers it.
  const auto page = web_app::normalised_url(web_app::parse_web_app_url()) + "some/page";
  const auto answer = t::call(app, "main", page, "plugin:app|version");
  ASSERT_TRUE(answer.has_value());
  EXPECT_TRUE(answer->ok);
  EXPECT_EQ(answer->value, shell::Json(DOVRA_PROJECT_VERSION));
  EXPECT_EQ(app.config().version, DOVRA_PROJECT_VERSION);

  const auto settings = updates::updater_for_app(app, updates::BuildSettings{"https://desktop.dovra.example/", ""});
  ASSERT_TRUE(settings) << settings.error();
  EXPECT_EQ(settings->current_version.to_string(), DOVRA_PROJECT_VERSION);
  // The user agent is joined at compile time by literal concatenation, so the version macro has to
  // expand to a string literal.
  EXPECT_EQ(settings->user_agent, "dovra.derez/" DOVRA_PROJECT_VERSION);
}
