/*
 * Tests command dispatch. json_unexpected() renders a JSON value for type errors, the
 * command_*_arg readers turn bad arguments into fixed rejection texts, and command_state_arg()
 * fetches state registered with manage(). CommandTable runs in-place commands on the calling
 * thread and tasks detached on workers, and turns exceptions from either into rejection replies.
 * TableFixture installs table.dispatch as the app's invoke handler and drives it through the test
 * shell's call() from the main window.
 */
#include "shell/core/dispatch.h"

#include <gtest/gtest.h>

#include <future>
#include <regex>
#include <thread>

#include "shell/core/runtime.h"
#include "support/test_shell.h"

using shell::CommandCall;
using shell::CommandTable;
using shell::Json;
using shell::Reply;
namespace testing_shell = shell::testing;

namespace {

constexpr const char* page = "dovra://localhost/index.html";

// The call is addressed to the main webview with a default Responder, which suits tests that only
// read arguments and never reply.
CommandCall make_call(const shell::App& app, std::string name, std::variant<Json, shell::RawBytes> payload) {
  return CommandCall{std::move(name), std::move(payload), shell::Webview(app.inner(), "main"), shell::Responder()};
}

}  // namespace

TEST(DispatchRender, UnexpectedValues) {
  struct Case {
    const char* json;
    const char* rendering;
  };
  const Case cases[] = {
      {"null", "null"},
      {"true", "boolean `true`"},
      {"false", "boolean `false`"},
      {"5", "integer `5`"},
      {"-42", "integer `-42`"},
      {"18446744073709551615", "integer `18446744073709551615`"},
      {"18446744073709551616", "floating point `1.8446744073709552e19`"},
      {"1.5", "floating point `1.5`"},
      {"1.0", "floating point `1.0`"},
      {"-2.25", "floating point `-2.25`"},
      {"1e3", "floating point `1000.0`"},
      {"1e15", "floating point `1000000000000000.0`"},
      {"1e16", "floating point `1e16`"},
      {"123456.789", "floating point `123456.789`"},
      {"0.001", "floating point `0.001`"},
      {"0.00001", "floating point `0.00001`"},
      {"0.000001", "floating point `1e-6`"},
      {"1.5e-7", "floating point `1.5e-7`"},
      {"0.1", "floating point `0.1`"},
      {"5e-324", "floating point `5e-324`"},
      {"\"x\"", "string \"x\""},
      {R"("say \"hi\"\\now\n\t\u0001\u007f é")", R"(string "say \"hi\"\\now\n\t\u{1}\u{7f} é")"},
      {"[]", "sequence"},
      {"[1,2]", "sequence"},
      {"{}", "map"},
  };
  for (const auto& c : cases) EXPECT_EQ(shell::json_unexpected(Json::parse(c.json)), c.rendering) << c.json;
}

TEST(DispatchReaders, RejectionTexts) {
  auto app = testing_shell::make_app();
  using Reader = std::function<std::string(const CommandCall&)>;
  // Reduces any reader result to ok or its error text so that all readers can share one
  // expectation column.
  auto text = [](const auto& r) { return r ? std::string("ok") : r.error(); };
  Reader string_arg = [&](const CommandCall& c) { return text(shell::command_string_arg(c, "open_sign_in", "url")); };
  Reader bool_arg = [&](const CommandCall& c) {
    return text(shell::command_bool_arg(c, "incoming_call_window", "show"));
  };
  Reader opt_arg = [&](const CommandCall& c) {
    return text(shell::command_optional_string_arg(c, "show_notification", "tag"));
  };
  Reader json_arg = [&](const CommandCall& c) {
    return text(shell::command_json_arg(c, "incoming_call_window", "call"));
  };
  struct Case {
    Reader* reader;
    std::variant<Json, shell::RawBytes> payload;
    std::string expected;
  };
  // Every rejection starts with this prefix naming the key and the command name given to the
  // reader.
  const std::string url = "invalid args `url` for command `open_sign_in`: ";
  const std::string show = "invalid args `show` for command `incoming_call_window`: ";
  const std::string tag = "invalid args `tag` for command `show_notification`: ";
  // Payloads that are not an object, an array or a string for example, read as a missing key, as
  // does a key in the wrong case. An empty string is valid. The optional reader accepts an absent
  // key or null, and the JSON reader accepts any value. A bytes payload is rejected by every
  // reader, including the optional and JSON ones.
  const Case cases[] = {
      {&string_arg, Json{{"url", "https://x/"}}, "ok"},
      {&string_arg, Json{{"url", ""}}, "ok"},
      {&string_arg, Json::object(), url + "command open_sign_in missing required key url"},
      {&string_arg, Json{{"URL", "x"}}, url + "command open_sign_in missing required key url"},
      {&string_arg, Json::array({"x"}), url + "command open_sign_in missing required key url"},
      {&string_arg, Json("x"), url + "command open_sign_in missing required key url"},
      {&string_arg, Json{{"url", nullptr}}, url + "invalid type: null, expected a string"},
      {&string_arg, Json{{"url", 5}}, url + "invalid type: integer `5`, expected a string"},
      {&string_arg, Json{{"url", true}}, url + "invalid type: boolean `true`, expected a string"},
      {&string_arg, Json{{"url", 1.5}}, url + "invalid type: floating point `1.5`, expected a string"},
      {&string_arg, Json{{"url", Json::object()}}, url + "invalid type: map, expected a string"},
      {&string_arg, Json{{"url", Json::array()}}, url + "invalid type: sequence, expected a string"},
      {&string_arg, shell::RawBytes{{1, 2}},
       url + "command open_sign_in expected a value for key url but the IPC call used a bytes payload"},
      {&bool_arg, Json{{"show", false}}, "ok"},
      {&bool_arg, Json::object(), show + "command incoming_call_window missing required key show"},
      {&bool_arg, Json{{"show", nullptr}}, show + "invalid type: null, expected a boolean"},
      {&bool_arg, Json{{"show", "x"}}, show + "invalid type: string \"x\", expected a boolean"},
      {&bool_arg, Json{{"show", 0}}, show + "invalid type: integer `0`, expected a boolean"},
      {&opt_arg, Json::object(), "ok"},
      {&opt_arg, Json{{"tag", nullptr}}, "ok"},
      {&opt_arg, Json{{"tag", "t"}}, "ok"},
      {&opt_arg, Json{{"tag", 5}}, tag + "invalid type: integer `5`, expected a string"},
      {&opt_arg, shell::RawBytes{},
       tag + "command show_notification expected a value for key tag but the IPC call used a bytes payload"},
      {&json_arg, Json::object(), "ok"},
      {&json_arg, Json{{"call", 5}}, "ok"},
      {&json_arg, shell::RawBytes{},
       "invalid args `call` for command `incoming_call_window`: command incoming_call_window expected a value for "
       "key call but the IPC call used a bytes payload"},
  };
  for (const auto& c : cases) {
    // The call is named x, yet the messages name the command given to each reader, so only the
    // reader's argument appears in rejection texts.
    auto call = make_call(app, "x", c.payload);
    EXPECT_EQ((*c.reader)(call), c.expected)
        << (std::holds_alternative<Json>(c.payload) ? std::get<Json>(c.payload).dump() : "bytes");
  }
}

TEST(DispatchReaders, ValuesAndState) {
  struct Managed {
    int n = 3;
  };
  // State is registered under a text name; command_state_arg() looks it up by that name together
  // with the requested type.
  auto app = testing_shell::make_app([](shell::Builder& b) { b.manage(std::make_shared<Managed>(), "Managed"); });
  auto call = make_call(app, "x", Json{{"url", "a"}, {"show", true}, {"tag", "t"}, {"app", 1}, {"call", {1, 2}}});
  EXPECT_EQ(shell::command_string_arg(call, "c", "url").value(), "a");
  EXPECT_EQ(shell::command_bool_arg(call, "c", "show").value(), true);
  EXPECT_EQ(shell::command_optional_string_arg(call, "c", "tag").value(), "t");
  EXPECT_EQ(shell::command_json_arg(call, "c", "call").value(), Json({1, 2}));
  // An absent key gives an empty optional from the JSON reader instead of an error.
  EXPECT_EQ(shell::command_json_arg(call, "c", "nope").value(), std::nullopt);

  // The returned pointer reaches the same managed object, so n still holds its initial 3.
  auto state = shell::command_state_arg<Managed>(app, "Managed", "current_incoming_call", "state");
  ASSERT_TRUE(state.has_value());
  EXPECT_EQ((*state)->n, 3);
  // Nothing was registered under int, so the lookup fails with the fixed text telling the caller
  // to manage() first.
  auto missing = shell::command_state_arg<int>(app, "int", "current_incoming_call", "state");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(),
            "state not managed for field `state` on command `current_incoming_call`. You must call `.manage()` "
            "before using this command");
}

namespace {

struct TableFixture : ::testing::Test {
  CommandTable table;
  // Recorded while the fixture is being built, on the thread that also builds the App, to check
  // where in-place commands run.
  std::thread::id ui = std::this_thread::get_id();
  // table is declared before app, so it already exists when the handler capturing this is
  // installed.
  shell::App app = testing_shell::make_app([this](shell::Builder& b) {
    b.invoke_handler([this](CommandCall& call) { return table.dispatch(call); });
  });
  std::optional<Reply> call(const std::string& command, Json args = Json::object()) {
    // Every call comes from the main window showing the local page and waits up to the shell's
    // default patience for a reply.
    return testing_shell::call(app, "main", page, command, std::move(args));
  }
};

}  // namespace

TEST_F(TableFixture, InPlaceCommandsRunOnTheCallingThread) {
  table.add_in_place("open_sign_in", [this](const shell::App&, const CommandCall& c) {
    auto url = shell::command_string_arg(c, "open_sign_in", "url");
    // Argument errors become error replies whose value is the reader's text, as the last call of
    // this test checks.
    if (!url) return shell::command_error_from_text(url.error());
    EXPECT_EQ(std::this_thread::get_id(), ui);
    // A successful Status gives an ok reply with a null value, and a failed one gives an error
    // reply carrying the failure text.
    return shell::reply_result(*url == "bad" ? shell::Status(shell::fail("Not a sign-in address")) : shell::Status());
  });
  // Extra keys in the arguments are ignored.
  auto ok = call("open_sign_in", {{"url", "good"}, {"extra", {1, 2}}});
  ASSERT_TRUE(ok);
  EXPECT_TRUE(ok->ok);
  EXPECT_EQ(ok->value, nullptr);
  auto refused = call("open_sign_in", {{"url", "bad"}});
  EXPECT_FALSE(refused->ok);
  EXPECT_EQ(refused->value, Json("Not a sign-in address"));
  auto bad_arg = call("open_sign_in", {{"url", nullptr}});
  EXPECT_EQ(bad_arg->value, Json("invalid args `url` for command `open_sign_in`: invalid type: null, expected a string"));
}

TEST_F(TableFixture, NamesAreExact) {
  table.add_in_place("open_sign_in", [](const shell::App&, const CommandCall&) { return Reply::success(1); });
  EXPECT_TRUE(table.contains("open_sign_in"));
  for (const char* name : {"Open_sign_in", "open_sign_in ", "open_sign", "open-sign-in", ""}) {
    auto r = call(name);
    // Unknown names still get a reply, so the rejection text can be checked.
    ASSERT_TRUE(r) << name;
    EXPECT_FALSE(r->ok);
    EXPECT_EQ(r->value, Json("Command " + std::string(name) + " not found"));
  }
  EXPECT_TRUE(call("open_sign_in")->ok);
}

TEST_F(TableFixture, TasksRunDetachedOnWorkersAndReadTheirOwnArguments) {
  std::promise<void> gate;
  std::shared_future<void> opened = gate.get_future().share();
  // The task blocks on the gate, which lets the test see that dispatch returns before any reply is
  // made.
  table.add_task("request_permission", [opened](shell::App, CommandCall c) {
    opened.wait();
    auto kind = shell::command_string_arg(c, "request_permission", "kind");
    if (!kind) return c.responder(shell::command_error_from_text(kind.error()));
    c.responder(Reply::success(shell::runtime::on_worker() && *kind == "microphone"));
  });

  // The dispatcher reports handled before the task has replied.
  std::promise<Reply> replied;
  auto reply = replied.get_future();
  // Dispatches directly with a responder that fulfils a promise, so the reply can be awaited
  // without going through the shell's call().
  CommandCall c{"request_permission", Json{{"kind", 7}}, shell::Webview(app.inner(), "main"),
                shell::Responder([&](Reply r) { replied.set_value(r); })};
  EXPECT_TRUE(table.dispatch(c));
  // No reply within 50 ms while the gate is shut, because the task is still blocked on a worker
  // thread.
  EXPECT_EQ(reply.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  gate.set_value();
  ASSERT_EQ(reply.wait_for(testing_shell::patience), std::future_status::ready);
  EXPECT_EQ(reply.get().value,
            Json("invalid args `kind` for command `request_permission`: invalid type: integer `7`, expected a string"));

  // Through the shell, the task answers true only when it ran on a worker and read its own kind
  // argument.
  auto ok = call("request_permission", {{"kind", "microphone"}});
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->value, Json(true));
}

TEST_F(TableFixture, FailuresInsideCommandsBecomeRejections) {
  table.add_in_place("boom", [](const shell::App&, const CommandCall&) -> Reply { throw std::runtime_error("bad"); });
  table.add_task("task_boom", [](shell::App, CommandCall) { throw std::runtime_error("worse"); });
  auto in_place = call("boom");
  ASSERT_TRUE(in_place);
  // An exception from an in-place command becomes a rejection naming the command and quoting the
  // exception message.
  EXPECT_EQ(in_place->value, Json("command boom panicked with message \"bad\""));
  auto task = call("task_boom");
  ASSERT_TRUE(task);
  EXPECT_FALSE(task->ok);
  // A task's rejection names the task by a number instead of the command, and that number varies,
  // so only its digits are matched.
  EXPECT_TRUE(std::regex_match(task->value.get<std::string>(), std::regex(R"(task \d+ panicked with message "worse")")))
      << task->value;
}
