/*
 * Checks the App's thread hand-over against the test backend in strict UI-thread mode. Window
 * calls and emits made on another thread must run on the UI thread, which only advances while the
 * test calls pump_ui. An exception thrown there must reach the thread that made the call. A death
 * test shows that a throwing setup hook ends the process with code 101 and one fixed line on
 * stderr.
 */
#include "shell/core/app.h"

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <stdexcept>
#include <thread>

#include "support/test_shell.h"

namespace t = shell::testing;

namespace {

// An app whose backend knows one UI thread (this one) and runs posted work
// only when the test pumps it.
shell::App strict_app() {
  auto app = t::make_app();
  // Strict mode is set on the backend of the app just made. The first test expects its off_ui
  // record to stay empty.
  t::backend().strict_ui_thread = true;
  shell::WindowDescription main;
  main.label = "main";
  main.visible = false;
  EXPECT_TRUE(app.create_window(main).has_value());
  return app;
}

}  // namespace

TEST(ShellThreads, WindowWorkAndEventsFromAnotherThreadRunOnTheUiThread) {
  auto app = strict_app();
  t::listen(app, "main", "tick");
  auto finished = std::make_shared<std::promise<bool>>();
  auto result = finished->get_future();
  // The App and the shared promise are copied into the thread, so the worker does not depend on
  // this stack frame.
  std::thread worker([app, finished] {
    auto window = app.get_window("main");
    bool ok = window && window->show() && window->is_visible().value_or(false) && app.emit_to("main", "tick", 1) &&
              app.emit("tick", 2);
    finished->set_value(ok);
  });
  auto& shell = t::backend();
  auto done = [&] {
    // Pumping stops only once the worker has returned and both tick events, one addressed to main
    // and one broadcast, have been recorded.
    return result.wait_for(std::chrono::seconds(0)) == std::future_status::ready && shell.events_named("tick").size() == 2;
  };
  // The worker's handed-over calls run only while this thread pumps. Without pumping, show() and
  // the emits on the worker would never complete.
  EXPECT_TRUE(shell.pump_ui(done, t::patience));
  worker.join();
  EXPECT_TRUE(result.get());
  EXPECT_TRUE(shell.windows.at("main").visible);
  EXPECT_EQ(shell.off_ui, std::vector<std::string>{});
}

TEST(ShellThreads, AFailureOnTheUiThreadReachesTheWaitingThread) {
  auto app = strict_app();
  // Any "show main" call now throws this message on the UI thread.
  t::backend().throws["show main"] = "the display went away";
  auto finished = std::make_shared<std::promise<std::string>>();
  auto result = finished->get_future();
  // Detached: without the hand-over it would wait for ever.
  std::thread([app, finished] {
    // The exception is caught on the worker thread. The expected text proves that it crossed from
    // the UI thread to the caller.
    try {
      (void)app.get_window("main")->show();
      finished->set_value("returned");
    } catch (const std::runtime_error& e) {
      finished->set_value(e.what());
    }
  }).detach();
  auto ready = [&] { return result.wait_for(std::chrono::seconds(0)) == std::future_status::ready; };
  ASSERT_TRUE(t::backend().pump_ui(ready, t::patience));
  EXPECT_EQ(result.get(), "the display went away");
}

TEST(ShellSetupDeathTest, ASetupHookThatThrowsEndsTheProcessWith101) {
  // The real loop swallows what its callbacks throw: without this the client
  // would run on half set up.
  EXPECT_EXIT(
      {
        auto app = t::make_app([](shell::Builder& b) {
          b.setup([](shell::App&) -> shell::Status { throw std::runtime_error("out of handles"); });
        });
        try {
          // If run reaches the event loop, the test backend throws LoopStarted. Catching it and
          // exiting with 0 makes the death test fail, since it expects exit code 101 with exactly
          // that stderr line.
          shell::run(app);
        } catch (const t::LoopStarted&) {
        }
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(101), "^Failed to setup app: error encountered during setup hook: out of handles\n$");
}
