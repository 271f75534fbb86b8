#include <gtest/gtest.h>

#include "shell/core/app_inner.h"
#include "shell/core/backend.h"
#include "shell/gtk/protocol.h"
#include "support/test_shell.h"

using namespace shell;
using namespace shell::gtk;

namespace {

TEST(GtkEngineTuning, MapsThrottlingPolicyAndSwitches) {
  struct Case {
    BackgroundThrottling throttling;
    const char* arguments;
    bool keep_timers;
    bool autoplay;
  } cases[] = {
      {BackgroundThrottling::enabled, "", false, true},  // the default switch set allows autoplay
      {BackgroundThrottling::disabled, "", true, true},
      {BackgroundThrottling::enabled, "--autoplay-policy=no-user-gesture-required --disable-background-timer-throttling",
       true, true},
      {BackgroundThrottling::enabled, "--disable-renderer-backgrounding", true, false},  // replaces the defaults
      {BackgroundThrottling::enabled, "--disable-features=Foo,CalculateNativeWinOcclusion", true, false},
      {BackgroundThrottling::enabled, "--disable-features=CalculateNativeWinOcclusionX", false, false},
      {BackgroundThrottling::enabled, "--autoplay-policy=user-gesture-required", false, false},
  };
  for (const auto& c : cases) {
    auto t = engine_tuning(c.throttling, c.arguments);
    EXPECT_EQ(t.keep_timers_when_hidden, c.keep_timers) << c.arguments;
    EXPECT_EQ(t.autoplay_without_gesture, c.autoplay) << c.arguments;
    EXPECT_TRUE(t.media_stream);
  }
}

TEST(GtkWindowUrl, RelativeNamesResolveAgainstTheLocalOrigin) {
  EXPECT_EQ(resolve_window_url("desktop-launcher.html"), "dovra://localhost/desktop-launcher.html");
  EXPECT_EQ(resolve_window_url("/incoming-call.html"), "dovra://localhost/incoming-call.html");
  EXPECT_EQ(resolve_window_url("assets/x.js"), "dovra://localhost/assets/x.js");
  EXPECT_EQ(resolve_window_url("http://127.0.0.1:8080/a"), "http://127.0.0.1:8080/a");
  EXPECT_EQ(resolve_window_url("dovra://localhost/x"), "dovra://localhost/x");
  EXPECT_EQ(resolve_window_url("about:blank"), "about:blank");
  EXPECT_EQ(resolve_window_url("1x:y"), "dovra://localhost/1x:y");  // a scheme starts with a letter
}

Result<std::variant<Json, RawBytes>> arguments(const Result<BridgeMessage>& m) {
  const auto& call = std::get<CallMessage>(*m);
  return read_call_arguments(call.kind, call.body);
}

TEST(GtkBridgeMessage, ParsesCallsAndEventWaits) {
  auto m = parse_bridge_message(R"(["call","https://a.example/p","https://a.example",true,"cmd","json",{"k":5}])");
  ASSERT_TRUE(m);
  auto& call = std::get<CallMessage>(*m);
  EXPECT_EQ(call.href, "https://a.example/p");
  EXPECT_TRUE(call.top);
  EXPECT_EQ(call.command, "cmd");
  EXPECT_EQ(std::get<Json>(*arguments(m)), Json({{"k", 5}}));

  m = parse_bridge_message(R"(["call","h","o",false,"c","raw","AAH/gA=="])");
  ASSERT_TRUE(m);
  EXPECT_FALSE(std::get<CallMessage>(*m).top);
  EXPECT_EQ(std::get<RawBytes>(*arguments(m)).bytes, (std::vector<uint8_t>{0, 1, 255, 128}));
  m = parse_bridge_message(R"(["call","h","o",false,"c","raw",""])");
  ASSERT_TRUE(m);
  EXPECT_TRUE(std::get<RawBytes>(*arguments(m)).bytes.empty());

  m = parse_bridge_message(R"(["judge","h","o",true,"cmd"])");
  ASSERT_TRUE(m);
  EXPECT_TRUE(std::get<CallMessage>(*m).judge_only);
  EXPECT_EQ(std::get<CallMessage>(*m).command, "cmd");

  m = parse_bridge_message(R"(["events",-1,"w1"])");
  ASSERT_TRUE(m);
  EXPECT_EQ(std::get<EventsMessage>(*m).since, -1);
  EXPECT_EQ(std::get<EventsMessage>(*m).waiter, "w1");
  m = parse_bridge_message(R"(["events-end","w1"])");
  ASSERT_TRUE(m);
  EXPECT_EQ(std::get<EventsEndMessage>(*m).waiter, "w1");

  for (const char* bad :
       {"", "[]", "{}", R"(["call","h","o",true,"c","json"])",
        R"(["call","h","o",true,"c","text",{}])", R"(["call",1,"o",true,"c","json",{}])",
        R"(["call","h","o","c","json",{}])", R"(["call","h","o",1,"c","json",{}])",
        R"(["call","h","o","true","c","json",{}])", R"(["call","h","o",true,"c","json",{})",
        R"(["judge","h","o",true,"c","json",{}])", R"(["events","1","w"])",
        R"(["events",1])", R"(["events-end",1])", R"(["other"])"})
    EXPECT_FALSE(parse_bridge_message(bad)) << bad;
}

// The arguments are read only when asked for: a frame whose arguments are
// broken is still a call, and its arguments fail when read.
TEST(GtkBridgeMessage, BrokenArgumentsFailOnlyWhenRead) {
  struct Case {
    const char* frame;
    const char* error;
  } cases[] = {
      {R"(["call","h","o",true,"c","json",{])", "malformed bridge message"},
      {R"(["call","h","o",true,"c","json",])", "malformed bridge message"},
      {R"(["call","h","o",true,"c","json",{}],"x"])", "malformed bridge message"},
      {R"(["call","h","o",true,"c","json","\ud800"])", "malformed bridge message"},
      {R"(["call","h","o",true,"c","raw",AA])", "malformed bridge message"},
      {R"(["call","h","o",true,"c","raw","AA" "])", "malformed bridge message"},
      {R"(["call","h","o",true,"c","raw","AA=A"])", "bytes payload is not Base64"},
      {R"(["call","h","o",true,"c","raw","A"])", "bytes payload is not Base64"},
      {R"(["call","h","o",true,"c","raw","AB=="])", "bytes payload is not Base64"},  // bits under the padding
      {R"(["call","h","o",true,"c","raw","AA==AA=="])", "bytes payload is not Base64"},
      {R"(["call","h","o",true,"c","raw","AA\nA="])", "bytes payload is not Base64"},
      {R"(["call","h","o",true,"c","raw","AAA\u00e9"])", "bytes payload is not Base64"},
  };
  for (const auto& c : cases) {
    auto m = parse_bridge_message(c.frame);
    ASSERT_TRUE(m) << c.frame;
    auto args = arguments(m);
    ASSERT_FALSE(args) << c.frame;
    EXPECT_EQ(args.error(), c.error) << c.frame;
  }
}

TEST(GtkBridgeMessage, DeeplyNestedArgumentsAreRefused) {
  auto frame = [](size_t depth) {
    std::string body = "{\"call\":" + std::string(depth, '[') + std::string(depth, ']') + ",\"s\":\"[[[\"}";
    return R"(["call","h","o",true,"c","json",)" + body + "]";
  };
  std::string shallow = frame(127), deep = frame(200000);
  auto ok = parse_bridge_message(shallow);
  ASSERT_TRUE(ok);
  EXPECT_TRUE(arguments(ok)) << arguments(ok).error();
  auto refused = parse_bridge_message(deep);
  ASSERT_TRUE(refused);
  ASSERT_FALSE(arguments(refused));
  EXPECT_EQ(arguments(refused).error(), "recursion limit exceeded");
}

TEST(GtkBridgeMessage, MessagesOverTheLimitAreRefusedUnread) {
  std::string head = R"(["call","h","o",true,"c","json",")";
  std::string at_limit = head + std::string(max_bridge_message_bytes - head.size() - 2, 'x') + "\"]";
  auto m = parse_bridge_message(at_limit);
  ASSERT_TRUE(m);
  EXPECT_EQ(std::get<CallMessage>(*m).body, "\"" + std::string(max_bridge_message_bytes - head.size() - 2, 'x') + "\"");
  // One byte more, and not even well formed: the size alone decides.
  auto over = parse_bridge_message(at_limit + "]");
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(), "the call is too large: a bridge message may hold at most 16 MiB");
}

// What the backend does with a message: judged first, and only an admitted
// call has its arguments read. Broken arguments show which calls read them.
TEST(GtkBridgeMessage, OnlyAdmittedCallsHaveTheirArgumentsRead) {
  Context context;
  context.acl.app_commands_judged = true;
  acl::GrantEntry local_main;
  local_main.windows.push_back(*acl::Glob::compile("main"));
  context.acl.allowed_commands["open_sign_in"].push_back(local_main);
  auto app = shell::testing::make_app(
      [](Builder& b) {
        b.invoke_handler([](CommandCall& call) {
          call.responder(Reply::success(std::get<Json>(call.payload)));
          return true;
        });
      },
      std::move(context));
  struct Case {
    const char* kind;
    const char* command;
    const char* rest;
    const char* reply;
  } cases[] = {
      {"call", "open_sign_in", R"(,"json",{"url":1})", R"([true,{"url":1}])"},
      {"call", "open_sign_in", R"(,"json",{)", R"([false,"malformed bridge message"])"},
      {"call", "show_notification", R"(,"json",{)", R"([false,"Command show_notification not allowed by ACL"])"},
      {"call", "plugin:opener|open_url", R"(,"raw","[[[")",
       R"([false,"Command plugin:opener|open_url not allowed by ACL"])"},
      // Judging alone runs nothing: the echo would answer with the arguments.
      {"judge", "open_sign_in", "", "[true,null]"},
      {"judge", "show_notification", "", R"([false,"Command show_notification not allowed by ACL"])"},
  };
  for (const auto& c : cases) {
    std::string text = std::string("[\"") + c.kind + R"(","dovra://localhost/a.html","dovra://localhost",true,")" +
                       c.command + "\"" + c.rest + "]";
    auto m = parse_bridge_message(text);
    ASSERT_TRUE(m) << text;
    auto& call = std::get<CallMessage>(*m);
    std::string reply;
    handle_page_call(app.inner(), PageCall{"main", "main", judged_url(call, "dovra://localhost/a.html"), call.command,
                                           [&call] { return read_call_arguments(call.kind, call.body); },
                                           Responder([&reply](Reply r) { reply = encode_reply(r); }),
                                           call.judge_only});
    EXPECT_EQ(reply, c.reply) << text;
  }
}

// Frames as JSON.stringify writes them and frames it never writes read alike:
// escapes, other characters and blanks are decoded, broken ones refused.
TEST(GtkBridgeMessage, StringsReadAlikeWhateverTheyHold) {
  struct Case {
    const char* frame;
    const char* href;
    const char* command;
    Json args;
  };
  const Case cases[] = {
      {R"(["call","h","o",true,"c","json",{"k":"a\\b \"q\""}])", "h", "c", {{"k", "a\\b \"q\""}}},
      {R"(["call","h\\x","o",true,"c\"d","json",{}])", "h\\x", "c\"d", Json::object()},
      {"[\"call\",\"h\",\"o\",true,\"caf\u00e9\",\"json\",[\"\u2026\"]]", "h", "caf\u00e9", {"\u2026"}},
      {R"(["call","h","o",true,"a\nb\u0041\/","json",{}])", "h", "a\nbA/", Json::object()},
      {R"(["call","h","o",true,"\ud83d\ude00","json",{}])", "h", "\U0001F600", Json::object()},
      {R"(["call","h","o",true,"c","json",{"t":"\u00e9\n"}])", "h", "c", {{"t", "\u00e9\n"}}},
      {R"( [ "call" , "h" , "o" , true , "c" , "json" , 1 ] )", "h", "c", 1},
      {R"(["call","","",false,"","json",null])", "", "", nullptr},
  };
  for (const auto& c : cases) {
    auto m = parse_bridge_message(c.frame);
    ASSERT_TRUE(m) << c.frame;
    auto& call = std::get<CallMessage>(*m);
    EXPECT_EQ(call.href, c.href) << c.frame;
    EXPECT_EQ(call.command, c.command) << c.frame;
    auto args = arguments(m);
    ASSERT_TRUE(args) << c.frame << ": " << args.error();
    EXPECT_EQ(std::get<Json>(*args), c.args) << c.frame;
  }
  for (const char* bad : {R"(["call","h","o",true,"c","json",{}]x)", R"(["call","h","o",true,"c","json",{}],)",
                          R"(["call","h","o",true,"\ud800","json",{}])", R"(["call","h","o",true,"c\x","json",{}])",
                          "[\"call\",\"h\",\"o\",true,\"c\x01\",\"json\",{}]",
                          "[\"call\",\"h\",\"o\",true,\"\xff\",\"json\",{}]", R"(["call","h","o",true,"c","json",{})",
                          R"(["call","h","o",tru,"c","json",{}])"})
    EXPECT_FALSE(parse_bridge_message(bad)) << bad;
}

TEST(GtkBridgeMessage, OpaqueOriginsAreJudgedAsAboutBlank) {
  EXPECT_EQ(caller_url("dovra://localhost/incoming-call.html", "null"), "about:blank");
  EXPECT_EQ(caller_url("about:srcdoc", "null"), "about:blank");
  EXPECT_EQ(caller_url("dovra://localhost/x.html", "dovra://localhost"), "dovra://localhost/x.html");
  EXPECT_EQ(caller_url("about:blank", "http://127.0.0.1:1"), "about:blank");
}

TEST(GtkBridgeMessage, MainFrameCallsAreJudgedByTheCommittedDocument) {
  struct Case {
    bool top;
    const char* href;
    const char* origin;
    const char* document;
    const char* judged;
  } cases[] = {
      // A call that arrives after its document was replaced belongs to the new one, both ways.
      {true, "http://127.0.0.1:9/old", "http://127.0.0.1:9", "dovra://localhost/new.html", "dovra://localhost/new.html"},
      {true, "dovra://localhost/old.html", "dovra://localhost", "http://127.0.0.1:9/new", "http://127.0.0.1:9/new"},
      // Nothing committed yet: nothing to judge by.
      {true, "dovra://localhost/x.html", "dovra://localhost", "", "about:blank"},
      // A sandboxed document has no rights, whatever is committed.
      {true, "dovra://localhost/x.html", "null", "dovra://localhost/x.html", "about:blank"},
      // Subframes report for themselves.
      {false, "http://127.0.0.1:9/frame", "http://127.0.0.1:9", "dovra://localhost/x.html", "http://127.0.0.1:9/frame"},
      {false, "dovra://localhost/x.html", "null", "dovra://localhost/x.html", "about:blank"},
  };
  for (const auto& c : cases) {
    CallMessage call{c.href, c.origin, c.top, "cmd", "json", "{}"};
    EXPECT_EQ(judged_url(call, c.document), c.judged) << c.href << " top=" << c.top << " in " << c.document;
  }
}

TEST(GtkBridgeMessage, OnlySameOriginAddressChangesStayInTheDocument) {
  EXPECT_TRUE(within_document("dovra://localhost/a.html", "dovra://localhost/b/c.html?x#y"));
  EXPECT_TRUE(within_document("http://127.0.0.1:9/app/", "http://127.0.0.1:9/other"));
  EXPECT_TRUE(within_document("http://127.0.0.1:9", "http://127.0.0.1:9#f"));
  EXPECT_TRUE(within_document("about:blank", "about:blank#f"));
  EXPECT_FALSE(within_document("http://127.0.0.1:9/a", "http://127.0.0.1:99/a"));
  EXPECT_FALSE(within_document("http://127.0.0.1:9/a", "dovra://localhost/a"));
  EXPECT_FALSE(within_document("http://a.example/", "http://a.example.evil/"));
  EXPECT_FALSE(within_document("about:blank", "about:srcdoc"));
  EXPECT_FALSE(within_document("", "dovra://localhost/a.html"));  // nothing committed yet
}

TEST(GtkFailedLoad, TheShellOwnsItsOwnLoadAndWhatItsPagesStart) {
  const std::string remote = "http://127.0.0.1:9/app/";
  // Steps: a = the shell asks for a load, s = the engine starts one, e = one
  // commits or ends. Then: is a failure now the shell's, with a remote page
  // committed?
  struct Case {
    const char* steps;
    bool shells;
  } cases[] = {
      {"", false},      // the page's own navigation
      {"s", false},     // ditto, once it started
      {"as", true},     // the shell's load
      {"ass", true},    // ... redirected or not, until it ends
      {"a", false},     // an older load ends before the shell's starts
      {"ae", false},    // ... and the shell's has not started yet
      {"aes", true},    // ... then it starts
      {"ase", false},   // committed or ended: later navigations are the page's
      {"asea", false},  // the shell's failed load handed over to another, not started yet
  };
  for (const auto& c : cases) {
    LoadOwner owner;
    for (const char* step = c.steps; *step; ++step) {
      if (*step == 'a') owner.shell_asked();
      if (*step == 's') owner.started();
      if (*step == 'e') owner.ended();
    }
    EXPECT_EQ(owner.shells(remote), c.shells) << c.steps;
    // A page of the client's own never keeps a failed navigation to itself.
    EXPECT_TRUE(owner.shells("dovra://localhost/desktop-launcher.html?retry=x")) << c.steps;
  }
  EXPECT_FALSE(LoadOwner().shells(""));  // nothing committed yet
  EXPECT_FALSE(LoadOwner().shells("dovra://localhost.example/"));
  EXPECT_FALSE(LoadOwner().shells("http://localhost/"));
}

TEST(GtkBridgeMessage, RepliesCarryValueOrErrorText) {
  EXPECT_EQ(encode_reply(Reply::success(nullptr)), "[true,null]");
  EXPECT_EQ(encode_reply(Reply::success(Json{{"a", "é"}})), "[true,{\"a\":\"é\"}]");
  EXPECT_EQ(encode_reply(Reply::rejection("Command x not allowed by ACL")), "[false,\"Command x not allowed by ACL\"]");
  // Text that is not UTF-8 must not make the reply fail.
  EXPECT_EQ(encode_reply(Reply::rejection(std::string("a\xff"))), "[false,\"a\xEF\xBF\xBD\"]");
}

// Full, a newcomer is turned away: letting an earlier frame go instead would
// only have it ask again at once, and so on round all of them.
TEST(GtkEventWaiters, KeepsEveryFrameUpToTheBoundAndLetsGoByName) {
  EventWaiters<int> waiters(2);
  EXPECT_TRUE(waiters.add({"a", 1, 10}));
  EXPECT_TRUE(waiters.add({"b", 1, 11}));
  EXPECT_FALSE(waiters.add({"c", 1, 12}));
  EXPECT_TRUE(waiters.add({"a", 5, 13}));  // asks again: replaces its own
  EXPECT_FALSE(waiters.remove("c"));
  auto gone = waiters.remove("b");
  ASSERT_TRUE(gone);
  EXPECT_EQ(gone->reply, 11);
  EXPECT_TRUE(waiters.add({"c", 2, 12}));
  auto all = waiters.take_all();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].name, "a");
  EXPECT_EQ(all[0].since, 5);
  EXPECT_EQ(all[0].reply, 13);
  EXPECT_EQ(all[1].name, "c");
  EXPECT_FALSE(waiters.remove("a"));
}

TEST(GtkEventLog, HandsOutEventsAfterASequenceNumber) {
  EventLog log(3);
  EXPECT_EQ(log.encode_after(0), "[0,[]]");
  EXPECT_FALSE(log.has_after(0));
  EXPECT_EQ(log.append("a", 1, {7}), 1);
  EXPECT_EQ(log.append("b", Json{{"x", nullptr}}, {7, 9}), 2);
  EXPECT_TRUE(log.has_after(1));
  EXPECT_EQ(log.encode_after(1), R"([2,[["b",{"x":null},[7,9]]]])");
  log.append("c", "s", {});
  log.append("d", 4, {1});
  // Capacity 3: the first event is gone.
  EXPECT_EQ(log.encode_after(0), R"([4,[["b",{"x":null},[7,9]],["c","s",[]],["d",4,[1]]]])");
  EXPECT_EQ(log.encode_after(4), "[4,[]]");
}

}  // namespace
