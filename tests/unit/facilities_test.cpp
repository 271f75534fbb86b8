/*
 * Tests the desktop facilities built on the shell's plugin mechanism. It covers the deep-link
 * argument filter and its scheme settings, how the deep-link facility hands URLs to a process-side
 * handler, and plugin registration: names, page scripts, the second-instance hook and a later
 * plugin of the same name replacing an earlier one. It also covers validation of the updater's
 * settings and ACL gating of the opener and notification commands. Apps come from the test shell's
 * make_app, and commands are sent as if from a local page of window main. The shared testing
 * backend records opened URLs, notifications and emitted events and exposes its hooks for the
 * checks.
 */
#include "shell/facilities/facilities.h"

#include <gtest/gtest.h>

#include "shell/facilities/deep_link.h"
#include "support/test_shell.h"

namespace t = shell::testing;
namespace dl = shell::deep_link;

namespace {

// Gives the deep-link facility one scheme under desktop.schemes, the shape configured_schemes
// reads, and adds no grants of its own.
shell::Context context_with_scheme() {
  shell::Context context;
  context.config.product_name = "dovra.derez";
  context.config.identifier = "derez.dovra.app";
  context.config.plugins["deep-link"] = nlohmann::ordered_json::parse(R"({"desktop":{"schemes":["vevezedide"]}})");
  return context;
}

// A context whose tables admit the given facility commands from local pages of "main".
shell::Context context_granting(std::initializer_list<const char*> commands) {
  auto context = context_with_scheme();
  for (const char* command : commands) {
    // Each grant admits its command only for windows whose label matches the glob main.
    shell::acl::GrantEntry entry;
    entry.windows.push_back(*shell::acl::Glob::compile("main"));
    context.acl.allowed_commands[command].push_back(entry);
  }
  return context;
}

// Caller address reported by every call_ok, a page of the local origin.
const char* kLocalPage = "dovra://localhost/index.html";

// A missing reply throws, so a test fails loudly instead of reading an empty optional. A rejection
// still comes back as a Reply with ok false.
shell::Reply call_ok(const shell::App& app, const std::string& command, shell::Json args = shell::Json::object()) {
  auto reply = t::call(app, "main", kLocalPage, command, std::move(args));
  if (!reply) throw std::runtime_error("no reply to " + command);
  return *reply;
}

}  // namespace

// A URL is returned only when there are exactly two arguments and the second has a configured
// scheme. More arguments, flags, other schemes, a scheme that merely starts with the name, bare
// paths and short lists all give nullopt.
TEST(DeepLinkFilter, ProgramPathPlusExactlyOneUrlOfTheScheme) {
  const std::vector<std::string> schemes = {"vevezedide"};
  struct Case {
    std::vector<std::string> args;
    std::optional<std::string> url;
  };
  const Case cases[] = {
      {{"/usr/bin/dovra-derez", "vevezedide://auth/callback?code=a%2Bb&state=x+y#frag"},
       "vevezedide://auth/callback?code=a%2Bb&state=x+y#frag"},
      // The parser lower-cases the scheme; host and path stay for the shell to judge.
      {{"prog", "VeveZedide://AUTH/callback/"}, "vevezedide://AUTH/callback/"},
      {{"prog", "vevezedide:opaque"}, "vevezedide:opaque"},
      {{"prog", "https://auth/callback"}, std::nullopt},
      {{"prog", "vevezedidex://auth/callback"}, std::nullopt},
      {{"prog", "/home/agent/file.txt"}, std::nullopt},
      {{"prog", "auth/callback"}, std::nullopt},
      {{"prog", ""}, std::nullopt},
      {{"prog"}, std::nullopt},
      {{}, std::nullopt},
      {{"prog", "vevezedide://auth/callback", "vevezedide://auth/callback"}, std::nullopt},
      {{"prog", "--flag", "vevezedide://auth/callback"}, std::nullopt},
  };
  for (const auto& c : cases) {
    // The failure message shows the second argument, or <short> when there is none.
    EXPECT_EQ(dl::url_from_arguments(c.args, schemes), c.url) << (c.args.size() > 1 ? c.args[1] : "<short>");
  }
  // With no schemes configured, nothing matches.
  EXPECT_EQ(dl::url_from_arguments({"prog", "vevezedide://auth/callback"}, {}), std::nullopt);
}

TEST(DeepLinkFilter, HostileArgumentsComeOutAsAscii) {
  const std::vector<std::string> schemes = {"vevezedide"};
  // A query of 1 << 20 bytes comes back unchanged, so no length limit applies in the filter.
  auto huge = "vevezedide://auth/callback?q=" + std::string(1 << 20, 'a');
  EXPECT_EQ(dl::url_from_arguments({"p", huge}, schemes), huge);
  auto odd = dl::url_from_arguments({"p", "vevezedide://auth/callback?q=%zz&r=\xff\xfe#\xc3"}, schemes);
  ASSERT_TRUE(odd.has_value());
  EXPECT_TRUE(odd->starts_with("vevezedide://auth/callback?q=%zz&r=")) << *odd;
  // Whatever happens to the bytes after r=, every byte of the result must be below 0x80.
  for (unsigned char c : *odd) EXPECT_LT(c, 0x80) << *odd;
  // The payload built from it must serialise as JSON.
  EXPECT_NO_THROW((void)shell::Json::array({*odd}).dump());
}

// Schemes come only from an array at desktop.schemes; a wrong shape at any level yields none.
// Entries that are not strings are skipped and the rest lower-cased, as Other and 5 show.
TEST(DeepLinkSettings, SchemesFromTheFacilitySettings) {
  EXPECT_EQ(dl::configured_schemes(context_with_scheme().config), (std::vector<std::string>{"vevezedide"}));
  shell::Config config;
  EXPECT_TRUE(dl::configured_schemes(config).empty());
  for (const char* malformed : {R"([])", R"({"desktop":["vevezedide"]})", R"({"desktop":{"schemes":"vevezedide"}})",
                                R"({"mobile":{"schemes":["vevezedide"]}})"}) {
    config.plugins["deep-link"] = nlohmann::ordered_json::parse(malformed);
    EXPECT_TRUE(dl::configured_schemes(config).empty()) << malformed;
  }
  config.plugins["deep-link"] = nlohmann::ordered_json::parse(R"({"desktop":{"schemes":["Other", 5, "vevezedide"]}})");
  EXPECT_EQ(dl::configured_schemes(config), (std::vector<std::string>{"other", "vevezedide"}));
}

TEST(DeepLinkFacility, SecondStartHandOffIsEmittedAndBecomesCurrent) {
  auto app = t::make_app([](shell::Builder& b) { b.plugin(shell::deep_link_plugin()); }, context_with_scheme());
  // The test binary's own arguments hold no deep link.
  EXPECT_TRUE(dl::get_current(app).empty());

  std::vector<std::vector<std::string>> heard;
  // The handler collects every list of URLs it is called with, so both the count and the content
  // can be checked.
  dl::on_open_url(app, [&](const std::vector<std::string>& urls) { heard.push_back(urls); });

  // None of these four lists is a program path plus one URL of the scheme, so the handler must
  // stay silent.
  dl::handle_cli_arguments(app, {"prog"});
  dl::handle_cli_arguments(app, {"prog", "a", "b"});
  dl::handle_cli_arguments(app, {"prog", "/tmp/file"});
  dl::handle_cli_arguments(app, {"prog", "https://auth/callback"});
  EXPECT_TRUE(heard.empty());

  // A matching URL reaches the handler as a one-element list and also becomes what get_current
  // returns; the program path itself is not judged.
  dl::handle_cli_arguments(app, {"/opt/dovra/dovra-derez", "vevezedide://auth/callback?code=1"});
  ASSERT_EQ(heard.size(), 1u);
  EXPECT_EQ(heard[0], (std::vector<std::string>{"vevezedide://auth/callback?code=1"}));
  EXPECT_EQ(dl::get_current(app), (std::vector<std::string>{"vevezedide://auth/callback?code=1"}));
  // Heard by the process alone: nothing goes to any page.
  EXPECT_TRUE(t::backend().events_named(std::string(dl::new_url_event)).empty());
}

TEST(DeepLinkFacility, WithoutTheFacilityHandOffsAreIgnored) {
  // Without the deep-link facility, the same arguments reach no handler and set no current URL.
  auto app = t::make_app({}, context_with_scheme());
  bool heard = false;
  dl::on_open_url(app, [&](const std::vector<std::string>&) { heard = true; });
  dl::handle_cli_arguments(app, {"prog", "vevezedide://auth/callback"});
  EXPECT_FALSE(heard);
  EXPECT_TRUE(dl::get_current(app).empty());
}

TEST(DeepLinkFacility, OnlyArraysOfTextsReachTheHandler) {
  auto app = t::make_app([](shell::Builder& b) { b.plugin(shell::deep_link_plugin()); }, context_with_scheme());
  std::vector<std::vector<std::string>> heard;
  dl::on_open_url(app, [&](const std::vector<std::string>& urls) { heard.push_back(urls); });
  // A bare string, null, an object and an array holding a number each fail the shape check and are
  // dropped without calling the handler.
  for (const char* payload : {R"("vevezedide://auth/callback")", R"(null)", R"({"url":"x"})", R"(["a", 1])"}) {
    app.emit_internal(dl::new_url_event, shell::Json::parse(payload));
  }
  EXPECT_TRUE(heard.empty());
  app.emit_internal(dl::new_url_event, shell::Json::parse(R"(["a", "b"])"));
  // An empty array passes the check and reaches the handler as an empty list.
  app.emit_internal(dl::new_url_event, shell::Json::parse(R"([])"));
  EXPECT_EQ(heard, (std::vector<std::vector<std::string>>{{"a", "b"}, {}}));
}

TEST(Facilities, NamesScriptsAndSecondInstanceCallback) {
  bool called = false;
  // The callback only records that it ran; it is fired later through the backend's hook.
  auto single = shell::single_instance_plugin([&](shell::App&, std::vector<std::string>, std::string) { called = true; });
  EXPECT_EQ(single.name, "single-instance");
  ASSERT_TRUE(single.on_second_instance);
  EXPECT_EQ(shell::deep_link_plugin().name, "deep-link");
  EXPECT_EQ(shell::updater_plugin().name, "updater");

  // With true the opener carries its link-click page script; with false it carries no script.
  auto opener = shell::opener_plugin(true);
  EXPECT_EQ(opener.name, "opener");
  EXPECT_EQ(opener.page_scripts, (std::vector<std::string>{shell::opener_link_click_script()}));
  EXPECT_TRUE(shell::opener_plugin(false).page_scripts.empty());

  auto notification = shell::notification_plugin();
  EXPECT_EQ(notification.name, "notification");
  EXPECT_EQ(notification.page_scripts, (std::vector<std::string>{shell::notification_page_script()}));

  // The second start reaches the callback through the shell's hook.
  auto app = t::make_app([&](shell::Builder& b) { b.plugin(std::move(single)); });
  // Building the app installed the plugin's second-instance callback as the backend hook.
  ASSERT_TRUE(t::backend().hooks.on_second_instance);
  t::backend().hooks.on_second_instance({"prog"}, "/tmp");
  EXPECT_TRUE(called);
}

TEST(Facilities, ASecondFacilityOfTheSameNameReplacesTheFirst) {
  std::vector<std::string> initialized;
  std::vector<std::string> second_starts;
  // Each probe plugin is named probe, and its initialize, page script, command and second-instance
  // callback all record or return the tag which, so the surviving one can be told apart.
  auto probe = [&](std::string which) {
    shell::Plugin plugin;
    plugin.name = "probe";
    plugin.initialize = [&initialized, which](shell::App&) -> shell::Status {
      initialized.push_back(which);
      return {};
    };
    plugin.page_scripts = {which + "();"};
    plugin.commands[which] = [which](shell::CommandCall& call) { call.responder(shell::Reply::success(which)); };
    plugin.on_second_instance = [&second_starts, which](shell::App&, std::vector<std::string>, std::string) {
      second_starts.push_back(which);
    };
    return plugin;
  };
  // Both commands are granted, so a refusal of the first can only mean its command is gone, not
  // that the ACL turned it away.
  auto app = t::make_app([&](shell::Builder& b) { b.plugin(probe("first")).plugin(probe("second")); },
                         context_granting({"plugin:probe|first", "plugin:probe|second"}));

  EXPECT_EQ(initialized, (std::vector<std::string>{"second"}));
  EXPECT_EQ(t::backend().hooks.page_scripts, (std::vector<std::string>{"second();"}));
  ASSERT_TRUE(t::backend().hooks.on_second_instance);
  t::backend().hooks.on_second_instance({"prog"}, "/tmp");
  EXPECT_EQ(second_starts, (std::vector<std::string>{"second"}));
  EXPECT_EQ(call_ok(app, "plugin:probe|second").value, "second");
  // The first probe's command left with the first probe: the reply says not found rather than not
  // allowed by ACL.
  auto gone = call_ok(app, "plugin:probe|first");
  EXPECT_FALSE(gone.ok);
  EXPECT_EQ(gone.value, "Command plugin:probe|first not found");
}

TEST(Facilities, UpdaterSettingsMustHaveTheirForm) {
  // Builds with the updater facility and optional settings. The result holds either an app or an
  // error text.
  auto build = [](const char* settings) {
    auto context = context_with_scheme();
    if (settings) context.config.plugins["updater"] = nlohmann::ordered_json::parse(settings);
    shell::Builder builder;
    builder.plugin(shell::updater_plugin());
    return builder.build(std::move(context));
  };
  EXPECT_TRUE(build(nullptr).has_value());
  // An object with a string pubkey passes; a number for pubkey, or settings that are not an
  // object, fail the build with an error naming the updater.
  EXPECT_TRUE(build(R"({"pubkey":"RWQ="})").has_value());
  auto bad = build(R"({"pubkey":5})");
  ASSERT_FALSE(bad.has_value());
  EXPECT_NE(bad.error().find("updater"), std::string::npos) << bad.error();
  EXPECT_FALSE(build(R"("key")").has_value());
}

TEST(FacilityCommands, RefusedUnlessAGrantAdmitsThem) {
  auto app = t::make_app(
      [](shell::Builder& b) {
        b.plugin(shell::opener_plugin(true));
        b.plugin(shell::notification_plugin());
      },
      context_granting({"plugin:notification|is_permission_granted"}));
  // Only is_permission_granted is granted, so these three are refused by the ACL with the standard
  // text, and no URL is opened and no notification shown.
  for (const char* command : {"plugin:opener|open_url", "plugin:notification|notify",
                              "plugin:notification|request_permission"}) {
    auto reply = call_ok(app, command, {{"url", "https://example.com/"}, {"title", "x"}});
    EXPECT_FALSE(reply.ok) << command;
    EXPECT_EQ(reply.value, "Command " + std::string(command) + " not allowed by ACL");
  }
  EXPECT_TRUE(t::backend().opened_urls.empty());
  EXPECT_TRUE(t::backend().notifications.empty());

  auto granted = call_ok(app, "plugin:notification|is_permission_granted");
  ASSERT_TRUE(granted.ok);
  EXPECT_EQ(granted.value, true);
  // The backend's permission flag is read on every call, so flipping it changes the very next
  // answer.
  t::backend().notifications_granted = false;
  EXPECT_EQ(call_ok(app, "plugin:notification|is_permission_granted").value, false);
}

TEST(FacilityCommands, AdmittedCommandsDoTheirWork) {
  auto app = t::make_app(
      [](shell::Builder& b) {
        b.plugin(shell::opener_plugin(true));
        b.plugin(shell::notification_plugin());
      },
      context_granting({"plugin:opener|open_url", "plugin:notification|notify",
                        "plugin:notification|request_permission"}));

  EXPECT_TRUE(call_ok(app, "plugin:opener|open_url", {{"url", "mailto:a@b.example"}}).ok);
  EXPECT_EQ(t::backend().opened_urls, (std::vector<std::string>{"mailto:a@b.example"}));
  // A failure registered in the backend's failures table makes open_url fail, and its text becomes
  // the reply value.
  t::backend().failures["open_url "] = "no handler for mailto";
  auto failed = call_ok(app, "plugin:opener|open_url", {{"url", "mailto:x"}});
  EXPECT_FALSE(failed.ok);
  EXPECT_EQ(failed.value, "no handler for mailto");
  // Without a url argument the call fails, and the error names the field in backticks.
  auto missing = call_ok(app, "plugin:opener|open_url");
  EXPECT_FALSE(missing.ok);
  EXPECT_NE(missing.value.get<std::string>().find("`url`"), std::string::npos);

  // A title is required but may be empty, and body may be left out and defaults to empty. The call
  // without a title is refused and records nothing, leaving two notifications.
  EXPECT_TRUE(call_ok(app, "plugin:notification|notify", {{"title", "T"}, {"body", "B"}}).ok);
  EXPECT_TRUE(call_ok(app, "plugin:notification|notify", {{"title", ""}}).ok);
  EXPECT_FALSE(call_ok(app, "plugin:notification|notify", {{"body", "B"}}).ok);
  ASSERT_EQ(t::backend().notifications.size(), 2u);
  EXPECT_EQ(t::backend().notifications[0].title, "T");
  EXPECT_EQ(t::backend().notifications[0].body, "B");
  EXPECT_EQ(t::backend().notifications[1].body, "");

  // request_permission answers granted or denied from the same backend flag that
  // is_permission_granted reads.
  EXPECT_EQ(call_ok(app, "plugin:notification|request_permission").value, "granted");
  t::backend().notifications_granted = false;
  EXPECT_EQ(call_ok(app, "plugin:notification|request_permission").value, "denied");
}
