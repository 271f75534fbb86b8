/*
 * Tests three parts of the incoming-call feature: reading and writing the IncomingCall record as
 * JSON, the arithmetic that places the pop-up on a monitor, and the commands and window events
 * that show, hide and act on it. The command tests run against a test shell backend. Its monitors,
 * cursor, windows and failures are set directly, and its log records each window operation. Each
 * Popup test starts with a hidden pop-up window, a focused main window and listeners for the
 * update and action events. A shared CurrentCall, read and written under its lock, holds the call
 * between commands.
 */
#include "incoming_call.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "support/test_shell.h"
#include "web_app.h"

using namespace dovra_derez::incoming_call;
using shell::Json;
namespace ts = shell::testing;

namespace shell {
// Lets GoogleTest print a PhysicalPosition as (x, y) in failure messages. It is found by
// argument-dependent lookup, so it has to sit in namespace shell.
void PrintTo(const PhysicalPosition& p, std::ostream* os) { *os << "(" << p.x << ", " << p.y << ")"; }
}  // namespace shell

// ---------------------------------------------------------------- the record

TEST(IncomingCallJson, Reading) {
  struct Case {
    const char* json;
    const char* expected;  // the call written back, or the error text
  };
  // Each JSON text is read and then either written back or turned into its error text. The written
  // form lists all five fields in a fixed order, with null for an absent optional, and it drops
  // unknown keys such as extra and more. Key names are case-sensitive. An array is read by
  // position and must hold exactly five elements.
  const Case cases[] = {
      {R"({"callId":"c1","number":"42"})",
       R"({"callId":"c1","number":"42","name":null,"avatar":null,"queueName":null})"},
      {R"({"queueName":"Q","avatar":"https://a/b.png","name":"","number":"42","callId":"c1","extra":{"x":[1]},"more":[1]})",
       R"({"callId":"c1","number":"42","name":"","avatar":"https://a/b.png","queueName":"Q"})"},
      {R"({"callId":"c1","number":"","name":null})",
       R"({"callId":"c1","number":"","name":null,"avatar":null,"queueName":null})"},
      // The last of repeated keys wins.
      {R"({"callId":"a","number":"1","callId":"b"})",
       R"({"callId":"b","number":"1","name":null,"avatar":null,"queueName":null})"},
      {R"({"CallId":"c1","number":"42"})", "missing field `callId`"},
      {R"({})", "missing field `callId`"},
      {R"({"callId":"c1"})", "missing field `number`"},
      {R"({"callId":42,"number":"1"})", "invalid type: integer `42`, expected a string"},
      {R"({"callId":null,"number":"1"})", "invalid type: null, expected a string"},
      {R"({"callId":"c","number":1.5})", "invalid type: floating point `1.5`, expected a string"},
      // Members are visited in key order: "avatar" before "name", any bad value before a missing key.
      {R"({"name":5,"avatar":true,"callId":"c","number":"n"})", "invalid type: boolean `true`, expected a string"},
      {R"({"queueName":{}})", "invalid type: map, expected a string"},
      {R"({"number":"1","callId":"c","name":["x"]})", "invalid type: sequence, expected a string"},
      {R"(["c1","42",null,null,null])", R"({"callId":"c1","number":"42","name":null,"avatar":null,"queueName":null})"},
      {R"(["c1","42","Ann","pic","Q"])", R"({"callId":"c1","number":"42","name":"Ann","avatar":"pic","queueName":"Q"})"},
      {R"(["c1","42"])", "invalid length 2, expected struct IncomingCall with 5 elements"},
      {R"([])", "invalid length 0, expected struct IncomingCall with 5 elements"},
      {R"([5,"42"])", "invalid type: integer `5`, expected a string"},
      {R"(["c1","42",null,null,null,6])", "invalid length 6, expected fewer elements in array"},
      {R"(["c1","42",null,null,7,6])", "invalid type: integer `7`, expected a string"},
      {R"(true)", "invalid type: boolean `true`, expected struct IncomingCall"},
      {R"("c1")", R"(invalid type: string "c1", expected struct IncomingCall)"},
      {R"(12)", "invalid type: integer `12`, expected struct IncomingCall"},
  };
  for (const auto& c : cases) {
    auto r = incoming_call_from_json(Json::parse(c.json));
    // Using one string for both outcomes means a case that expects success shows the error it got,
    // and the other way round.
    EXPECT_EQ(r ? incoming_call_to_json(*r).dump() : r.error(), c.expected) << c.json;
  }
}

TEST(IncomingCallJson, EmptyTextIsAPresentValue) {
  auto r = incoming_call_from_json(Json::parse(R"({"callId":"c","number":"1","name":""})"));
  ASSERT_TRUE(r.has_value());
  // An empty string is kept as a present value rather than turned into nullopt.
  EXPECT_EQ(r->name, std::optional<std::string>(""));
  EXPECT_EQ(r->avatar, std::nullopt);
}

TEST(IncomingCallJson, CallActionForm) {
  EXPECT_EQ(call_action_to_json({"decline", "c1"}).dump(), R"({"action":"decline","callId":"c1"})");
  // Quotes are escaped, and the non-ASCII text is expected back unchanged.
  EXPECT_EQ(call_action_to_json({"say \"x\"", "é"}).dump(), R"({"action":"say \"x\"","callId":"é"})");
}

// ---------------------------------------------------------------- placement

TEST(IncomingCallPlacement, Arithmetic) {
  constexpr int32_t max = std::numeric_limits<int32_t>::max();
  constexpr int32_t min = std::numeric_limits<int32_t>::min();
  // The product is truncated toward zero: 48 * 1.1 = 52.8 gives 52, and -52.8 gives -52. A product
  // out of range saturates to the int32 limits, and NaN gives 0.
  EXPECT_EQ(scaled_length(360, 1.5), 540);
  EXPECT_EQ(scaled_length(48, 1.5), 72);
  EXPECT_EQ(scaled_length(48, 1.1), 52);
  EXPECT_EQ(scaled_length(360, 1.1), 396);
  EXPECT_EQ(scaled_length(48, -1.1), -52);
  EXPECT_EQ(scaled_length(360, 1e12), max);
  EXPECT_EQ(scaled_length(360, -INFINITY), min);
  EXPECT_EQ(scaled_length(360, NAN), 0);

  struct Case {
    shell::PhysicalRect work;
    double scale;
    shell::PhysicalPosition expected;
  };
  // The pop-up, 360 wide before scaling, is centred across the work area and placed a scaled 48
  // below its top. In the first case 360 * 1.5 = 540, so x = 1920 + (2560 - 540) / 2 = 2930 and y
  // = 0 + 72. A work area narrower than the pop-up gives (299 - 360) / 2 = -30, truncated toward
  // zero. With NaN both lengths are 0, so x = 100 + 1000 / 2. The sums saturate: 100 + max and
  // (max - 10) + 50 both give max.
  const Case cases[] = {
      {{1920, 0, 2560, 1400}, 1.5, {2930, 72}},
      {{0, 0, 1920, 1040}, 1.1, {762, 52}},
      {{0, 0, 299, 800}, 1.0, {-30, 48}},
      {{0, 27, 1920, 1053}, 1.0, {780, 75}},
      {{-1280, -200, 1280, 1024}, 1.0, {-820, -152}},
      {{100, 10, 1000, 800}, NAN, {600, 10}},
      {{0, 100, 1000, 800}, 1e12, {(1000 - int64_t(max)) / 2, max}},
      {{max - 10, 0, 100, 100}, 0.0, {max, 0}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(popup_position(c.work, c.scale), c.expected) << c.work.x << "," << c.work.width << " @" << c.scale;
  }
}

// ---------------------------------------------------------------- window and commands

namespace {

// The two page origins for calls: the main window's page and the pop-up's own page.
constexpr const char* main_page = "https://app.dovra.example/desk";
constexpr const char* popup_page = "dovra://localhost/incoming-call.html";

// table and state are declared before app, so both are constructed before app's initializer runs
// and the builder callback can use them. The callback registers the commands and manages the
// shared CurrentCall under its type name. It also routes every invoke to the table and installs
// the feature's window-event handler.
struct Popup : ::testing::Test {
  shell::CommandTable table;
  std::shared_ptr<CurrentCall> state = std::make_shared<CurrentCall>();
  shell::App app = ts::make_app([this](shell::Builder& b) {
    register_commands(table);
    b.manage(state, std::string(current_call_type_name));
    b.invoke_handler([this](shell::CommandCall& call) { return table.dispatch(call); });
    b.on_window_event(on_window_event);
  });
  // The test backend returned by ts::backend(). Tests change its state directly and read its log
  // and delivered events.
  ts::TestBackend& shell = ts::backend();

  void SetUp() override {
    // The pop-up window is created before main.
    ASSERT_TRUE(create_incoming_call_window(app).has_value());
    shell::WindowDescription main;
    main.label = "main";
    ASSERT_TRUE(app.create_window(main).has_value());
    ts::listen(app, "incoming-call", "incoming-call:update");
    ts::listen(app, "main", "incoming-call:action");
    // Two monitors side by side; the pointer on the second.
    shell.monitors = {{"left", {0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 1.0},
                      {"right", {1920, 0, 2560, 1440}, {1920, 0, 2560, 1400}, 1.5}};
    // The pointer falls in the right monitor, whose work area and scale of 1.5 place the pop-up at
    // (2930, 72).
    shell.cursor = shell::PhysicalPosition{2500, 500};
    shell.windows["main"].focused = true;
    // Clears what setup logged, so each test sees only its own operations.
    shell.clear_log();
  }

  shell::Reply call(const char* command, Json args, const char* url = main_page) {
    // incoming_call_window is sent from main; every other command comes from the pop-up window.
    const char* label = std::string(command) == "incoming_call_window" ? "main" : "incoming-call";
    auto r = ts::call(app, label, url, command, std::move(args));
    EXPECT_TRUE(r.has_value());
    // A missing reply already fails the EXPECT above; the rejection keeps the caller from reading
    // an empty value.
    return r.value_or(shell::Reply::rejection("no reply"));
  }
  Json ring(const char* id = "c1") { return {{"callId", id}, {"number", "42"}, {"name", "Ann"}}; }
  ts::TestWindow& popup() { return shell.windows["incoming-call"]; }
  void page_event(const char* label, shell::WindowEventKind kind) {
    shell::WindowEvent event(kind);
    shell.hooks.on_window_event(label, event);
  }
  // Copies the held call out under the state's lock.
  std::optional<IncomingCall> held() {
    return state->with([](std::optional<IncomingCall>& c) { return c; }).value();
  }
  // Throws inside the locked section so the lock is left poisoned, which the PoisonedLock test
  // relies on. The exception itself is swallowed.
  void poison() {
    try {
      (void)state->with([](std::optional<IncomingCall>&) -> int { throw std::runtime_error("died"); });
    } catch (const std::runtime_error&) {
    }
  }
};

}  // namespace

TEST_F(Popup, ShowPlacesOnThePointersMonitorWithoutFocus) {
  EXPECT_FALSE(popup().visible);  // nothing to show before a ring
  // The pop-up is shown on the pointer's monitor without taking focus, so main keeps it. The
  // stored call is pushed to the pop-up page as one update event and is also what
  // current_incoming_call returns.
  auto r = call("incoming_call_window", {{"call", ring()}, {"show", true}});
  EXPECT_TRUE(r.ok) << r.value;
  EXPECT_EQ(r.value, nullptr);
  EXPECT_TRUE(popup().visible);
  EXPECT_EQ(popup().position, (shell::PhysicalPosition{2930, 72}));
  EXPECT_FALSE(shell.logged("focus incoming-call"));
  EXPECT_TRUE(shell.windows["main"].focused);
  auto updates = shell.events_named("incoming-call:update");
  ASSERT_EQ(updates.size(), 1u);
  EXPECT_EQ(updates[0].label, "incoming-call");
  EXPECT_EQ(updates[0].payload.dump(),
            R"({"callId":"c1","number":"42","name":"Ann","avatar":null,"queueName":null})");
  EXPECT_EQ(call("current_incoming_call", Json::object(), popup_page).value, updates[0].payload);

  // A second call while visible: stored and pushed, not moved again.
  shell.cursor = shell::PhysicalPosition{10, 10};
  shell.clear_log();
  EXPECT_TRUE(call("incoming_call_window", {{"call", ring("c2")}, {"show", true}}).ok);
  // The pointer has moved to the left monitor, but a pop-up that is already visible keeps its
  // position and is not shown again. Only the held call and the pushed update change.
  EXPECT_EQ(popup().position, (shell::PhysicalPosition{2930, 72}));
  EXPECT_FALSE(shell.logged("show incoming-call"));
  EXPECT_EQ(held()->callId, "c2");
  EXPECT_EQ(shell.events_named("incoming-call:update").at(0).payload["callId"], "c2");
}

TEST_F(Popup, AStoppedPageHidesThePopupUntilItIsBack) {
  using Kind = shell::WindowEventKind;
  ASSERT_TRUE(call("incoming_call_window", {{"call", ring()}, {"show", true}}).ok);
  // A stopped page hides the pop-up, keeps the held call and sends no action.
  page_event("incoming-call", Kind::page_stopped);
  EXPECT_FALSE(popup().visible);
  EXPECT_EQ(held()->callId, "c1");
  EXPECT_TRUE(shell.events_named("incoming-call:action").empty());

  // A ring meanwhile is stored and starts the page again rather than show the stopped one.
  shell.clear_log();
  EXPECT_TRUE(call("incoming_call_window", {{"call", ring("c2")}, {"show", true}}).ok);
  EXPECT_FALSE(popup().visible);
  // Rather than showing the stopped page, the ring reloads it.
  EXPECT_TRUE(shell.logged("navigate incoming-call incoming-call.html"));
  EXPECT_EQ(held()->callId, "c2");

  // Back: the held call comes up as a ring brings it up.
  popup().position = {0, 0};
  // Restoring the page shows the held call and places it again on the pointer's monitor, replacing
  // the position set above.
  page_event("incoming-call", Kind::page_restored);
  EXPECT_TRUE(popup().visible);
  EXPECT_EQ(popup().position, (shell::PhysicalPosition{2930, 72}));
}

TEST_F(Popup, TheAgentsReloadInMainStartsAStoppedPopupOver) {
  using Kind = shell::WindowEventKind;
  page_event("main", Kind::page_restored);  // a pop-up that runs is left alone
  EXPECT_FALSE(shell.logged("navigate incoming-call incoming-call.html"));

  page_event("incoming-call", Kind::page_stopped);
  // Once the pop-up page is stopped, main's page coming back reloads it.
  page_event("main", Kind::page_restored);
  EXPECT_TRUE(shell.logged("navigate incoming-call incoming-call.html"));
  page_event("incoming-call", Kind::page_restored);
  EXPECT_FALSE(popup().visible);  // no call held: nothing to show
}

TEST_F(Popup, MonitorFallbacks) {
  // No pointer: the primary monitor.
  shell.cursor.reset();
  EXPECT_TRUE(call("incoming_call_window", {{"call", ring()}, {"show", true}}).ok);
  // The left monitor's work area at scale 1.0 gives x = (1920 - 360) / 2 = 780 and y = 0 + 48.
  EXPECT_EQ(popup().position, (shell::PhysicalPosition{780, 48}));

  // No monitor at all: shown where it is.
  popup().visible = false;
  popup().position = {5, 6};
  shell.monitors.clear();
  shell.failures["is_visible incoming-call"] = "gone";  // ignored
  EXPECT_TRUE(call("incoming_call_window", {{"call", ring()}, {"show", true}}).ok);
  EXPECT_TRUE(popup().visible);
  // The pop-up is visible again and its position is left as it was.
  EXPECT_EQ(popup().position, (shell::PhysicalPosition{5, 6}));
}

TEST_F(Popup, ShowFalseKeepsVisibilityAndNullHides) {
  // show false stores the call and leaves the pop-up hidden.
  EXPECT_TRUE(call("incoming_call_window", {{"call", ring()}, {"show", false}}).ok);
  EXPECT_FALSE(popup().visible);
  EXPECT_EQ(held()->callId, "c1");
  EXPECT_EQ(call("current_incoming_call", Json::object(), popup_page).value["callId"], "c1");

  popup().visible = true;
  // A null call and an absent call act the same: the pop-up is hidden, the held call is cleared
  // and one null update is pushed.
  for (Json args : {Json{{"call", nullptr}, {"show", true}}, Json{{"show", true}}}) {
    popup().visible = true;
    shell.clear_log();
    EXPECT_TRUE(call("incoming_call_window", args).ok) << args;
    EXPECT_FALSE(popup().visible) << args;
    EXPECT_EQ(held(), std::nullopt);
    ASSERT_EQ(shell.events_named("incoming-call:update").size(), 1u);
    EXPECT_EQ(shell.events_named("incoming-call:update")[0].payload, nullptr);
  }
  EXPECT_EQ(call("current_incoming_call", Json::object(), popup_page).value, nullptr);
}

TEST_F(Popup, ArgumentErrorsTouchNothing) {
  EXPECT_TRUE(call("incoming_call_window", {{"call", ring()}, {"show", false}}).ok);
  shell.clear_log();
  struct Case {
    Json args;
    const char* error;
  };
  // Each error names the argument and the command. show is required even when call is given. When
  // both are bad, call is the one reported. The call text goes through the same reader as in the
  // record tests.
  const Case cases[] = {
      {{{"call", ring("c9")}},
       "invalid args `show` for command `incoming_call_window`: command incoming_call_window missing required key show"},
      {{{"call", 5}},
       "invalid args `call` for command `incoming_call_window`: invalid type: integer `5`, expected struct IncomingCall"},
      {{{"call", {{"callId", "c9"}}}, {"show", true}},
       "invalid args `call` for command `incoming_call_window`: missing field `number`"},
      {{{"call", Json::array({"c9"})}, {"show", "yes"}},
       "invalid args `call` for command `incoming_call_window`: invalid length 1, expected struct IncomingCall with 5 "
       "elements"},
      {{{"call", ring("c9")}, {"show", nullptr}},
       "invalid args `show` for command `incoming_call_window`: invalid type: null, expected a boolean"},
  };
  for (const auto& c : cases) {
    auto r = call("incoming_call_window", c.args);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.value, Json(c.error)) << c.args;
  }
  // A rejected command leaves the held call as it was and delivers no event.
  EXPECT_EQ(held()->callId, "c1");
  EXPECT_TRUE(shell.delivered.empty());
  auto action = call("incoming_call_action", {{"action", 1}}, popup_page);
  EXPECT_EQ(action.value,
            Json("invalid args `action` for command `incoming_call_action`: invalid type: integer `1`, expected a string"));
  EXPECT_EQ(held()->callId, "c1");
}

TEST_F(Popup, AnswerBringsMainForwardAndReports) {
  EXPECT_TRUE(call("incoming_call_window", {{"call", ring()}, {"show", true}}).ok);
  shell.windows["main"].visible = false;
  shell.windows["main"].minimized = true;
  shell.windows["main"].focused = false;
  shell.clear_log();

  // Answering hides the pop-up, then restores, shows and focuses main. It sends the action with
  // the held call's id to main only.
  auto r = call("incoming_call_action", {{"action", "answer"}}, popup_page);
  EXPECT_TRUE(r.ok) << r.value;
  EXPECT_FALSE(popup().visible);
  EXPECT_TRUE(shell.windows["main"].visible);
  EXPECT_FALSE(shell.windows["main"].minimized);
  EXPECT_TRUE(shell.windows["main"].focused);
  auto actions = shell.events_named("incoming-call:action");
  ASSERT_EQ(actions.size(), 1u);
  EXPECT_EQ(actions[0].label, "main");
  EXPECT_EQ(actions[0].payload.dump(), R"({"action":"answer","callId":"c1"})");

  shell.clear_log();
  auto again = call("incoming_call_action", {{"action", "answer"}}, popup_page);
  // The first action cleared the held call, so a second one is refused before anything is hidden
  // or sent.
  EXPECT_EQ(again.value, Json("no incoming call"));
  EXPECT_TRUE(shell.delivered.empty());
  EXPECT_FALSE(shell.logged("hide incoming-call"));
}

// Showing the main window is best effort: without one, or with one that
// cannot be restored, shown or focused, the answer still goes through to the
// event, whose outcome is the reply.
TEST_F(Popup, AnswerWithoutAMainWindowStillEndsTheCall) {
  // Each operation on the main window is made to fail.
  for (const char* op : {"unminimize main", "show main", "focus main"}) shell.failures[op] = "window gone";
  EXPECT_TRUE(call("incoming_call_window", {{"call", ring()}, {"show", true}}).ok);
  shell.clear_log();
  auto r = call("incoming_call_action", {{"action", "answer"}}, popup_page);
  EXPECT_TRUE(r.ok) << r.value;
  EXPECT_EQ(r.value, nullptr);
  // All three are still tried in order after the hide, and their failures do not change the reply.
  EXPECT_EQ(shell.log, (std::vector<std::string>{"hide incoming-call", "unminimize main", "show main", "focus main"}));
  auto actions = shell.events_named("incoming-call:action");
  ASSERT_EQ(actions.size(), 1u);
  EXPECT_EQ(actions[0].label, "main");

  EXPECT_TRUE(call("incoming_call_window", {{"call", ring("c2")}, {"show", true}}).ok);
  shell.windows.erase("main");
  shell.clear_log();
  r = call("incoming_call_action", {{"action", "answer"}}, popup_page);
  EXPECT_TRUE(r.ok) << r.value;
  EXPECT_EQ(r.value, nullptr);
  EXPECT_EQ(held(), std::nullopt);
  EXPECT_FALSE(popup().visible);
  // With no main window, the steps on it are skipped and the reply is still null.
  EXPECT_EQ(shell.log, (std::vector<std::string>{"hide incoming-call"}));
}

TEST_F(Popup, OtherActionsLeaveMainAlone) {
  // Only the exact text answer touches main. Answer differs in case, and an empty action is still
  // sent.
  for (const char* action : {"Answer", "decline", ""}) {
    EXPECT_TRUE(call("incoming_call_window", {{"call", ring()}, {"show", true}}).ok);
    shell.clear_log();
    auto r = call("incoming_call_action", {{"action", action}}, popup_page);
    EXPECT_TRUE(r.ok) << action;
    EXPECT_FALSE(popup().visible);
    EXPECT_FALSE(shell.logged("show main")) << action;
    EXPECT_FALSE(shell.logged("focus main")) << action;
    ASSERT_EQ(shell.events_named("incoming-call:action").size(), 1u);
    EXPECT_EQ(shell.events_named("incoming-call:action")[0].payload, (Json{{"action", action}, {"callId", "c1"}}));
  }
}

TEST_F(Popup, ShellFailures) {
  // Show and hide failures reach the page; the call is stored and pushed regardless.
  shell.failures["show incoming-call"] = "cannot map";
  // The show failure text becomes the reply, yet the call was stored and the update pushed.
  EXPECT_EQ(call("incoming_call_window", {{"call", ring()}, {"show", true}}).value, Json("cannot map"));
  EXPECT_EQ(held()->callId, "c1");
  EXPECT_EQ(shell.events_named("incoming-call:update").size(), 1u);
  shell.failures["hide incoming-call"] = "cannot unmap";
  // With no call, the held call is cleared even though the hide fails and its error is the reply.
  EXPECT_EQ(call("incoming_call_window", {{"show", false}}).value, Json("cannot unmap"));
  EXPECT_EQ(held(), std::nullopt);

  // A failed hide does not stop the action.
  EXPECT_TRUE(call("incoming_call_window", {{"call", ring()}, {"show", false}}).ok);
  // Here a failed hide is ignored and the action is still sent.
  EXPECT_TRUE(call("incoming_call_action", {{"action", "decline"}}, popup_page).ok);
  EXPECT_EQ(shell.events_named("incoming-call:action").size(), 1u);
}

TEST_F(Popup, MissingWindow) {
  shell.windows.erase("incoming-call");
  // The window is checked before anything is stored or sent.
  EXPECT_EQ(call("incoming_call_window", {{"call", ring()}, {"show", true}}).value,
            Json("incoming call window is missing"));
  EXPECT_EQ(held(), std::nullopt);
  EXPECT_TRUE(shell.delivered.empty());

  // The action still runs without the window.
  (void)state->with([](std::optional<IncomingCall>& c) { c = IncomingCall{"c5", "1", {}, {}, {}}; });
  EXPECT_TRUE(call("incoming_call_action", {{"action", "decline"}}, popup_page).ok);
  EXPECT_EQ(shell.events_named("incoming-call:action").at(0).payload["callId"], "c5");
}

TEST_F(Popup, PoisonedLock) {
  EXPECT_TRUE(call("incoming_call_window", {{"call", ring()}, {"show", false}}).ok);
  poison();
  shell.clear_log();
  // Both commands that change state report the poisoned lock and deliver nothing.
  EXPECT_EQ(call("incoming_call_window", {{"call", ring("c2")}, {"show", true}}).value,
            Json("poisoned lock: another task failed inside"));
  EXPECT_EQ(call("incoming_call_action", {{"action", "answer"}}, popup_page).value,
            Json("poisoned lock: another task failed inside"));
  auto current = call("current_incoming_call", Json::object(), popup_page);
  EXPECT_TRUE(current.ok);
  // current_incoming_call instead answers null.
  EXPECT_EQ(current.value, nullptr);
  EXPECT_TRUE(shell.delivered.empty());
  EXPECT_FALSE(popup().visible);
}

TEST(IncomingCallState, NotManaged) {
  shell::CommandTable table;
  register_commands(table);
  auto app = ts::make_app([&](shell::Builder& b) {
    b.invoke_handler([&](shell::CommandCall& call) { return table.dispatch(call); });
  });
  // Without manage, looking up the state fails with this message.
  auto r = ts::call(app, "incoming-call", popup_page, "current_incoming_call");
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->value, Json("state not managed for field `state` on command `current_incoming_call`. You must call "
                           "`.manage()` before using this command"));
}
