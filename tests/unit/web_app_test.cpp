/*
 * Tests the dovra.derez web_app code on the test shell. It derives a normalised address and a
 * match pattern from the configured web-application URL, vets sign-in addresses and deep links,
 * and builds and drives the main window. make_app gives an app with version 1.0.3 and the
 * compiled-in access tables. The window tests then read the fake backend's window record in
 * t::backend().windows and its call log, and call the handlers kept in the window description.
 * Failures are injected by keying backend().failures with an operation and a window label, such as
 * "show main".
 */
#include "web_app.h"

#include <gtest/gtest.h>

#include "context/acl_tables.h"
#include "context/context.h"
#include "shell/facilities/facilities.h"
#include "support/test_shell.h"

using namespace dovra_derez;
namespace t = shell::testing;

namespace {

// An app on the test shell with the client's compiled-in access tables.
shell::App make_app() {
  // The version set here is the one plugin:app|version returns later. The ACL tables let
  // create_main_window add its capability; a bare t::make_app lacks them and fails.
  shell::Context ctx;
  ctx.config.identifier = "derez.dovra.app";
  ctx.package.version = shell::Version{1, 0, 3, "", ""};
  ctx.acl = dovra_derez::context::build_acl_tables();
  return t::make_app({}, std::move(ctx));
}

// Parses an address the test expects to be valid, and records a failure naming the text when it is
// not.
shell::Url url(std::string_view text) {
  auto u = shell::parse_url(text);
  EXPECT_TRUE(u.has_value()) << text;
  return *u;
}

}  // namespace

TEST(WebAppUrl, DerivedValues) {
  struct Case {
    const char* setting;
    const char* normalised;
    const char* pattern;
  };
  for (const Case& c : {
           Case{"https://app.dovra.example", "https://app.dovra.example/", "https://app.dovra.example/*"},
           Case{"https://app.dovra.example/", "https://app.dovra.example/", "https://app.dovra.example/*"},
           Case{"HTTPS://App.Dovra.Example:443", "https://app.dovra.example/", "https://app.dovra.example/*"},
           Case{"https://app.dovra.example/agent/", "https://app.dovra.example/agent/",
                "https://app.dovra.example/agent/*"},
           Case{"http://127.0.0.1:8080/agent//", "http://127.0.0.1:8080/agent//", "http://127.0.0.1:8080/agent/*"},
       }) {
    auto u = url(c.setting);
    EXPECT_EQ(web_app::normalised_url(u), c.normalised) << c.setting;
    EXPECT_EQ(web_app::remote_url_pattern(u), c.pattern) << c.setting;
  }
}

TEST(WebAppUrl, BrowserArgumentsAreTheFixedSwitches) {
  // The switch string's length is pinned, so any edit to the switches shows up here.
  EXPECT_EQ(web_app::browser_arguments.size(), 245u);
  EXPECT_TRUE(web_app::browser_arguments.starts_with("--disable-features=msWebOOUI,"));
}

TEST(SignIn, AllowList) {
  auto platform = url("https://dovra.example");
  auto app = url("https://app.dovra.example/agent/");
  struct Case {
    const char* input;
    const char* result;  // opened address, or the rejection text
    bool ok;
  };
  // Accepted are the exact path "/desktop-login" over https on the app's host, case-sensitive and
  // not under the app's "/agent/" path, or any address on the platform origin. Results come back
  // normalised, with :443 dropped and "/" added to a bare origin. Parse errors keep the parser's
  // text, such as "empty host"; every other refusal gives the fixed message.
  for (const Case& c : {
           Case{"https://app.dovra.example/desktop-login?next=%2Fx&y=1#frag",
                "https://app.dovra.example/desktop-login?next=%2Fx&y=1#frag", true},
           Case{"https://app.dovra.example:443/desktop-login", "https://app.dovra.example/desktop-login", true},
           Case{"https://app.dovra.example/desktop-login/", "Not a dovra.derez sign-in address", false},
           Case{"https://app.dovra.example/Desktop-Login", "Not a dovra.derez sign-in address", false},
           Case{"https://app.dovra.example/desktop-login/x", "Not a dovra.derez sign-in address", false},
           Case{"https://app.dovra.example/agent/desktop-login", "Not a dovra.derez sign-in address", false},
           Case{"http://app.dovra.example/desktop-login", "Not a dovra.derez sign-in address", false},
           Case{"https://app.dovra.example.evil.example/desktop-login", "Not a dovra.derez sign-in address", false},
           Case{"https://dovra.example", "https://dovra.example/", true},
           Case{"https://dovra.example/sso/start?x=1", "https://dovra.example/sso/start?x=1", true},
           Case{"/desktop-login", "relative URL without a base", false},
           Case{"https://", "empty host", false},
           Case{"javascript:alert(1)", "Not a dovra.derez sign-in address", false},
       }) {
    auto r = web_app::sign_in_address(c.input, platform, app);
    if (c.ok) {
      ASSERT_TRUE(r.has_value()) << c.input << ": " << r.error();
      EXPECT_EQ(*r, c.result) << c.input;
    } else {
      ASSERT_FALSE(r.has_value()) << c.input;
      EXPECT_EQ(r.error(), c.result) << c.input;
    }
  }
}

TEST(DeepLink, CallbackPage) {
  auto app = url("https://app.dovra.example/agent/");
  struct Case {
    const char* link;
    const char* page;  // nullptr: ignored
  };
  // Only the scheme vevezedide with host "auth" and path exactly "/callback" is accepted. The
  // parser lowercases the scheme, but a non-special scheme's host keeps its case, so "AUTH" is
  // refused. The page is /auth/social/callback on the app's origin, not under "/agent/", with the
  // fragment dropped. From the cases, the query is decoded and re-encoded: "x" becomes "x=", empty
  // pairs vanish, "%zz" becomes "%25zz", each invalid byte becomes an encoded U+FFFD, and no query
  // leaves a bare "?".
  for (const Case& c : {
           Case{"vevezedide://auth/callback?code=a%2Bb&state=x+y#frag",
                "https://app.dovra.example/auth/social/callback?code=a%2Bb&state=x+y"},
           Case{"vevezedide://auth/callback?q=%7E", "https://app.dovra.example/auth/social/callback?q=%7E"},
           Case{"vevezedide://auth/callback?x", "https://app.dovra.example/auth/social/callback?x="},
           Case{"vevezedide://auth/callback?a=1&&b=2", "https://app.dovra.example/auth/social/callback?a=1&b=2"},
           Case{"vevezedide://auth/callback", "https://app.dovra.example/auth/social/callback?"},
           Case{"vevezedide://auth/callback?%zz=%FF%FE", "https://app.dovra.example/auth/social/callback?%25zz=%EF%BF%BD%EF%BF%BD"},
           Case{"vevezedide://AUTH/callback?code=1", nullptr},
           Case{"vevezedide://auth/callback/?code=1", nullptr},
           Case{"vevezedide://auth/other", nullptr},
           Case{"https://auth/callback", nullptr},
           Case{"other://auth/callback", nullptr},
           Case{"not a url", nullptr},
       }) {
    auto page = web_app::callback_page_for(c.link, app);
    if (c.page) {
      ASSERT_TRUE(page.has_value()) << c.link;
      EXPECT_EQ(*page, c.page) << c.link;
    } else {
      EXPECT_FALSE(page.has_value()) << c.link << " -> " << page.value_or("");
    }
  }
}

TEST(DeepLink, HugeQueryStaysOnTheCallbackPage) {
  auto app = url("https://app.dovra.example/");
  // A 200000-character value plus an encoded NUL and "/../" must stay inside the query, leaving
  // the host and path of the callback page unchanged.
  std::string link = "vevezedide://auth/callback?code=" + std::string(200000, 'a') + "&x=%00%2F..%2F";
  auto page = web_app::callback_page_for(link, app);
  ASSERT_TRUE(page.has_value());
  auto parsed = url(*page);
  EXPECT_EQ(parsed.hostname(), "app.dovra.example");
  EXPECT_EQ(parsed.pathname(), "/auth/social/callback");
}

TEST(MainWindow, CreatedWithCapabilityAndOptions) {
  auto app = make_app();
  ASSERT_TRUE(web_app::create_main_window(app).has_value());
  auto& w = t::backend().windows.at("main");
  EXPECT_EQ(w.description.url, "desktop-launcher.html");
  EXPECT_EQ(w.description.title, "dovra.derez");
  EXPECT_EQ(w.description.inner_size.width, 1200);
  EXPECT_EQ(w.description.inner_size.height, 840);
  EXPECT_EQ(w.description.background_throttling, shell::BackgroundThrottling::disabled);
  EXPECT_EQ(w.description.browser_arguments, web_app::browser_arguments);
  ASSERT_EQ(w.description.initialization_scripts.size(), 1u);
  // The init script hands the page the same normalised address that normalised_url derives, as a
  // quoted string, in the main frame only.
  auto normalised = web_app::normalised_url(web_app::parse_web_app_url());
  EXPECT_EQ(w.description.initialization_scripts[0].source,
            "window.__DOVRA_APP_URL__ = \"" + normalised + "\";");
  EXPECT_TRUE(w.description.initialization_scripts[0].main_frame_only);

  // Each of the thirteen grants admits its command from the web application
  // under its pattern and from the local launcher page; this app has no
  // dispatcher and no facilities, so an admitted call goes no further than
  // "not found" or its argument check.
  const std::string launcher = "dovra://localhost/desktop-launcher.html";
  // The page lies under the normalised address, so it falls within the capability's pattern.
  const std::string page = normalised + "some/page";
  // Admitted calls can still fail later, so the test only checks that a reply is not this ACL
  // refusal.
  auto refused = [](const std::string& command) { return shell::Json("Command " + command + " not allowed by ACL"); };
  for (const char* command :
       {"plugin:event|listen", "plugin:event|unlisten", "plugin:window|request_user_attention", "plugin:app|version",
        "plugin:notification|is_permission_granted", "permission_status", "request_permission",
        "open_permission_settings", "show_notification", "incoming_call_window", "open_sign_in", "check_for_update",
        "install_update"}) {
    for (const std::string& from : {page, launcher}) {
      auto reply = t::call(app, "main", from, command);
      ASSERT_TRUE(reply.has_value()) << command;
      EXPECT_NE(reply->value, refused(command)) << command << " from " << from;
    }
    EXPECT_EQ(t::call(app, "main", "https://elsewhere.example/", command)->value, refused(command)) << command;
    // The same page in the window labelled "incoming-call" is refused, so the grants are tied to
    // the "main" window.
    EXPECT_EQ(t::call(app, "incoming-call", page, command)->value, refused(command)) << command;
  }
  EXPECT_EQ(t::call(app, "main", page, "plugin:app|version")->value, shell::Json("1.0.3"));
  // Nothing beyond them: the pop-up's commands and the facilities' own.
  for (const char* command : {"current_incoming_call", "incoming_call_action", "plugin:notification|notify",
                              "plugin:notification|request_permission", "plugin:opener|open_url"})
    EXPECT_EQ(t::call(app, "main", page, command)->value, refused(command)) << command;
}

TEST(MainWindow, FailedCapabilityOrWindowIsReturned) {
  // Tables without the facility manifests: the capability cannot be added,
  // and no window is made.
  auto bare = t::make_app();
  auto refused = web_app::create_main_window(bare);
  ASSERT_FALSE(refused.has_value());
  // The error names the first permission the bare tables lack.
  EXPECT_EQ(refused.error(), "Permission core:event:allow-listen not found");
  EXPECT_FALSE(t::backend().windows.contains("main"));

  auto app = make_app();
  // The injected backend error comes back from create_main_window as it is.
  t::backend().failures["create_window main"] = "no display";
  auto r = web_app::create_main_window(app);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "no display");
}

TEST(MainWindow, ShowRestoresShowsAndFocusesIgnoringFailures) {
  auto app = make_app();
  // Without a main window the call touches nothing, so the backend log stays empty.
  web_app::show_main_window(app);  // no window: nothing
  EXPECT_TRUE(t::backend().log.empty());

  ASSERT_TRUE(web_app::create_main_window(app).has_value());
  auto& w = t::backend().windows.at("main");
  w.visible = false;
  w.minimized = true;
  t::backend().clear_log();
  t::backend().failures["unminimize main"] = "nope";
  t::backend().failures["show main"] = "nope";
  web_app::show_main_window(app);
  // The failures of unminimize and show are ignored: all three steps run in this order, and focus
  // still succeeds.
  EXPECT_EQ(t::backend().log, (std::vector<std::string>{"unminimize main", "show main", "focus main"}));
  EXPECT_TRUE(w.focused);
}

TEST(MainWindow, MicrophoneOnlyForTheWebAppOrigin) {
  auto app = make_app();
  ASSERT_TRUE(web_app::create_main_window(app).has_value());
  auto& w = t::backend().windows.at("main");
  auto handler = w.description.permission_handler;
  ASSERT_TRUE(handler);
  shell::Webview view(app.inner(), "main");
  auto web = web_app::parse_web_app_url();
  struct Case {
    std::string page;  // the committed document
    std::string address;  // what the view shows: another while a navigation is under way
    shell::PermissionKind kind;
    shell::PermissionAnswer answer;
  };
  using K = shell::PermissionKind;
  using A = shell::PermissionAnswer;
  std::string calls = web.href() + "calls";
  // The decision rests on the committed document, not on the address shown. Only the microphone is
  // allowed, and only for a document on the web app's origin. Other kinds, other origins, the
  // launcher, and a document that is empty or does not parse all get use_default.
  for (const Case& c : {
           Case{calls, calls, K::microphone, A::allow},
           Case{calls, calls, K::camera, A::use_default},
           Case{calls, calls, K::notifications, A::use_default},
           Case{"dovra://localhost/desktop-launcher.html", calls, K::microphone, A::use_default},
           Case{"https://other.example/", "https://other.example/", K::microphone, A::use_default},
           // A page of another origin asking while it navigates to the web application.
           Case{"https://other.example/", calls, K::microphone, A::use_default},
           // The web application asking while it navigates away still is the web application.
           Case{calls, "https://other.example/", K::microphone, A::allow},
           Case{"not a url", calls, K::microphone, A::use_default},
           Case{"", calls, K::microphone, A::use_default},
       }) {
    w.document_url = c.page;
    w.url = c.address;
    EXPECT_EQ(handler(view, c.kind), c.answer) << c.page << " showing " << c.address;
  }
}

TEST(MainWindow, AFailedLoadOfTheWebAppOriginGoesToTheLauncher) {
  auto app = make_app();
  ASSERT_TRUE(web_app::create_main_window(app).has_value());
  auto handler = t::backend().windows.at("main").description.load_failed_handler;
  ASSERT_TRUE(handler);
  auto origin = shell::url_origin(web_app::parse_web_app_url()).serialize();
  ASSERT_EQ(origin, "https://app.dovra.example");
  struct Case {
    std::string failed;
    std::optional<std::string> instead;
  };
  for (const Case& c : {
           Case{origin + "/auth/social/callback?code=a%2Bb&state=x+y#f",
                "desktop-launcher.html?retry=https%3A%2F%2Fapp.dovra.example%2Fauth%2Fsocial%2Fcallback%3Fcode%3Da%"
                "252Bb%26state%3Dx%2By%23f"},
           Case{"HTTPS://APP.dovra.example:443", "desktop-launcher.html?retry=https%3A%2F%2Fapp.dovra.example%2F"},
           Case{"http://app.dovra.example/", std::nullopt},
           Case{"https://app.dovra.example:8443/", std::nullopt},
           Case{"https://elsewhere.example/", std::nullopt},
           Case{"dovra://localhost/desktop-launcher.html", std::nullopt},
           Case{"not a url", std::nullopt},
       }) {
    EXPECT_EQ(handler(c.failed), c.instead) << c.failed;
  }
}

TEST(DeepLink, SecondInstanceAndLinksNavigateAndShow) {
  auto app = make_app();
  ASSERT_TRUE(web_app::create_main_window(app).has_value());
  web_app::setup_deep_links(app);
  auto& w = t::backend().windows.at("main");
  w.visible = false;
  t::backend().clear_log();

  // A link array navigates the main window to the callback page and shows it.
  web_app::on_deep_link_opened(app, shell::Json::array({"vevezedide://auth/callback?code=1"}));
  auto origin = shell::url_origin(web_app::parse_web_app_url()).serialize();
  EXPECT_EQ(w.url, origin + "/auth/social/callback?code=1");
  EXPECT_TRUE(w.visible);

  w.visible = false;
  w.url = "kept";
  // A payload that is not an array is dropped, and a link with host "AUTH" fails the callback
  // match, so the window keeps its address and stays hidden.
  web_app::on_deep_link_opened(app, shell::Json("vevezedide://auth/callback"));  // not an array: dropped
  web_app::handle_deep_link(app, "vevezedide://AUTH/callback");
  EXPECT_EQ(w.url, "kept");
  EXPECT_FALSE(w.visible);

  // An element that is not a URL drops the whole payload, good links included.
  web_app::on_deep_link_opened(app, shell::Json::array({"vevezedide://auth/callback?code=2", "no url"}));
  EXPECT_EQ(w.url, "kept");
  EXPECT_FALSE(w.visible);
}

// The application holds the deep-link listener; the listener must not hold
// the application, or neither is ever released.
TEST(DeepLink, TheListenerDoesNotKeepTheApplicationAlive) {
  shell::WeakApp weak;
  {
    auto app = make_app();
    ASSERT_TRUE(web_app::create_main_window(app).has_value());
    web_app::setup_deep_links(app);
    weak = shell::WeakApp(app);
    ASSERT_TRUE(weak.lock().has_value());
  }
  // Once the only app handle leaves scope the weak handle cannot lock, which shows the listener
  // holds no strong reference.
  EXPECT_FALSE(weak.lock().has_value());
}

TEST(DeepLink, SecondStartShowsTheMainWindowAndFollowsOnlyASignInLink) {
  // This app uses the deep-link plugin and the full app context, so second-start handling runs as
  // it would in the client.
  auto app = t::make_app([](shell::Builder& b) { b.plugin(shell::deep_link_plugin()); },
                         context::build_app_context(shell::Assets{}));
  ASSERT_TRUE(web_app::create_main_window(app).has_value());
  web_app::setup_deep_links(app);
  auto& w = t::backend().windows.at("main");
  const std::string launcher = w.url;
  auto callback = shell::url_origin(web_app::parse_web_app_url()).serialize() + "/auth/social/callback?code=1";
  struct Case {
    std::vector<std::string> args;
    std::string page;  // where the main window is afterwards
  };
  // Every second start shows and unminimizes the main window. It navigates only when the arguments
  // are the program plus exactly one callback link. A file path, a third argument or another link
  // path leaves the launcher. The uppercase scheme is followed because parsing lowercases schemes.
  for (const Case& c : {
           Case{{"/opt/dovra/dovra-derez"}, launcher},
           Case{{"/opt/dovra/dovra-derez", "/home/agent/notes.txt"}, launcher},
           Case{{"/opt/dovra/dovra-derez", "vevezedide://auth/callback?code=1", "x"}, launcher},
           Case{{"/opt/dovra/dovra-derez", "vevezedide://auth/other?code=1"}, launcher},
           Case{{"/opt/dovra/dovra-derez", "VEVEZEDIDE://auth/callback?code=1"}, callback},
       }) {
    w.url = launcher;
    w.visible = false;
    w.minimized = true;
    web_app::on_second_instance(app, c.args, "/home/agent");
    EXPECT_EQ(w.url, c.page) << c.args.back();
    EXPECT_TRUE(w.visible) << c.args.back();
    EXPECT_FALSE(w.minimized) << c.args.back();
  }
}
