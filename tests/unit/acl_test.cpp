/*
 * Tests the access-control layer against the tables built from the compiled-in manifests.
 * build_acl_tables() supplies the manifests and static grants, add_capability() turns a capability
 * into allowed or denied entries per command, judge() admits or rejects one command for one
 * caller, and Glob matches window and webview labels. Most tests build tables, optionally add the
 * main window's web-app capability through system_tables(), then query judge() through admitted()
 * with callers made by local() or remote(). Expectations pin exact counts, key order and error
 * texts, so any change to the manifests or messages shows up here.
 */
#include "shell/core/acl.h"

#include <gtest/gtest.h>

#include "context/acl_tables.h"
#include "web_app.h"

using namespace shell::acl;
using dovra_derez::context::build_acl_tables;

namespace {

constexpr const char* local_page = "dovra://localhost/incoming-call.html";
constexpr const char* web_app = "https://app.dovra.example/agent/desk?x=1";

// Window and webview labels are the same here; the final true marks the caller as a local page,
// and every local caller shows the same page URL.
Caller local(std::string window) { return Caller{window, window, local_page, true}; }
// Marked non-local. The default URL carries a path and a query, so an admitting remote pattern
// must cover more than the bare origin.
Caller remote(std::string window, std::string url = web_app) { return Caller{window, window, url, false}; }

// The capability the main window is given at start-up, for the web
// application at https://app.dovra.example.
Capability web_app_capability() {
  // EXPECT rather than ASSERT because gtest's ASSERT macros can only be used in functions
  // returning void, and this one returns a Capability.
  auto web_app = shell::parse_url("https://app.dovra.example");
  EXPECT_TRUE(web_app.has_value());
  return dovra_derez::web_app::web_app_capability(*web_app);
}

// Static grants plus the main window's web-app capability, which together are the tables the
// running program judges with; a failed add prints its error text.
Tables system_tables() {
  Tables t = build_acl_tables();
  auto ok = add_capability(t, web_app_capability());
  EXPECT_TRUE(ok.has_value()) << ok.error();
  return t;
}

// judge() returns the admitting entries or an error text; only the verdict matters to the callers
// of this helper.
bool admitted(const Tables& t, std::string_view command, const Caller& caller) {
  return judge(t, command, caller).has_value();
}

}  // namespace

TEST(AclTables, ApplicationManifestAndStaticGrants) {
  Tables t = build_acl_tables();
  // Fifteen manifests, with the application manifest first in iteration order and holding twenty
  // permissions, ordered so that the allow- names come before the deny- names.
  ASSERT_EQ(t.manifests.size(), 15u);
  EXPECT_EQ(t.manifests.begin()->first, "__app-acl__");
  const Manifest& app = t.manifests.at("__app-acl__");
  EXPECT_EQ(app.permissions.size(), 20u);
  EXPECT_FALSE(app.default_set.has_value());
  EXPECT_EQ(app.permissions.begin()->first, "allow-check-for-update");
  EXPECT_EQ(app.permissions.rbegin()->first, "deny-show-notification");
  EXPECT_EQ(app.permissions.at("allow-open-permission-settings").allowed_commands,
            std::vector<std::string>{"open_permission_settings"});
  EXPECT_EQ(app.permissions.at("deny-incoming-call-window").denied_commands,
            std::vector<std::string>{"incoming_call_window"});
  // The application manifest is the only one without a default set, so only plugin-prefixed
  // identifiers such as core:default can expand to one.
  for (const auto& [name, manifest] : t.manifests)
    if (name != "__app-acl__") {
      EXPECT_TRUE(manifest.default_set.has_value()) << name;
    }

  // Each static grant is a single local entry bound to exactly the window label incoming-call,
  // with no webview pattern. The collected keys, in iteration order, must be exactly the five
  // pop-up commands.
  std::vector<std::string> granted;
  for (const auto& [command, entries] : t.allowed_commands) {
    granted.push_back(command);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].context.kind, Context::Kind::local);
    ASSERT_EQ(entries[0].windows.size(), 1u);
    EXPECT_EQ(entries[0].windows[0].text(), "incoming-call");
    EXPECT_TRUE(entries[0].webviews.empty());
  }
  EXPECT_EQ(granted, (std::vector<std::string>{"current_incoming_call", "incoming_call_action", "plugin:event|listen",
                                               "plugin:event|unlisten", "plugin:notification|is_permission_granted"}));
  // No static denials, and the flag is set, so application commands are judged like facility ones
  // instead of passing freely (see the open tables at the end of the denial test).
  EXPECT_TRUE(t.denied_commands.empty());
  EXPECT_TRUE(t.app_commands_judged);
}

TEST(AclJudge, SystemGrants) {
  Tables t = system_tables();
  struct Case {
    const char* command;
    Caller caller;
    bool admitted;
  };
  // Each case pairs a command and caller with the expected verdict. Rejections must always carry
  // the single fixed text checked below, whatever the cause.
  const Case cases[] = {
      // The pop-up page: its five, nothing else.
      {"current_incoming_call", local("incoming-call"), true},
      {"incoming_call_action", local("incoming-call"), true},
      {"plugin:event|listen", local("incoming-call"), true},
      {"plugin:event|unlisten", local("incoming-call"), true},
      {"plugin:notification|is_permission_granted", local("incoming-call"), true},
      {"incoming_call_window", local("incoming-call"), false},
      {"show_notification", local("incoming-call"), false},
      {"plugin:app|version", local("incoming-call"), false},
      // A remote page loaded into the pop-up fits none of its local grants.
      {"current_incoming_call", remote("incoming-call"), false},
      {"plugin:event|listen", remote("incoming-call"), false},
      // Exact label only.
      {"current_incoming_call", local("incoming-call-2"), false},
      {"plugin:event|listen", local("incoming-call-2"), false},
      // Main: the web application and the launcher page.
      {"incoming_call_window", remote("main"), true},
      {"open_sign_in", remote("main"), true},
      {"install_update", remote("main"), true},
      {"plugin:app|version", remote("main"), true},
      {"plugin:window|request_user_attention", remote("main"), true},
      {"plugin:notification|is_permission_granted", local("main"), true},
      {"current_incoming_call", remote("main"), false},
      {"incoming_call_action", remote("main"), false},
      {"incoming_call_action", local("main"), false},
      // Facility commands the page scripts use but nobody grants.
      {"plugin:opener|open_url", remote("main"), false},
      {"plugin:notification|notify", remote("main"), false},
      {"plugin:notification|request_permission", remote("main"), false},
      // Other origins and documents without an origin of their own.
      {"open_sign_in", remote("main", "https://evil.example/"), false},
      {"open_sign_in", remote("main", "https://app.dovra.example.evil.example/"), false},
      {"open_sign_in", remote("main", "http://app.dovra.example/"), false},
      {"open_sign_in", remote("main", "https://app.dovra.example:8443/"), false},
      {"open_sign_in", remote("main", "about:blank"), false},
      {"open_sign_in", remote("main", "about:srcdoc"), false},
      {"open_sign_in", remote("main", "null"), false},
      {"open_sign_in", remote("main", "not a url"), false},
      {"open_sign_in", remote("main", "data:text/html,hi"), false},
      // A host that does not convert fails closed, even one that older processing would have
      // mapped onto the granted host by dropping the joiner; one that maps onto it fits.
      {"open_sign_in", remote("main", "https://app.dovra.exa\xE2\x80\x8Cmple/"), false},
      {"open_sign_in", remote("main", "https://app.dovra.example%FF/"), false},
      {"open_sign_in", remote("main", "https://\xEF\xBD\x81pp.dovra.example/"), true},
      // Names are exact.
      {"Open_sign_in", remote("main"), false},
      {"open_sign_in ", remote("main"), false},
  };
  for (const auto& c : cases) {
    auto r = judge(t, c.command, c.caller);
    EXPECT_EQ(r.has_value(), c.admitted) << c.command << " from " << c.caller.window << " at " << c.caller.url;
    if (!r) {
      EXPECT_EQ(r.error(), "Command " + std::string(c.command) + " not allowed by ACL");
    }
    // Alike when the caller hands over its URL already parsed.
    Caller parsed = c.caller;
    // Only URLs that parse get parsed_url filled in; strings such as not a url keep none, so
    // judge() must reach the same verdict whether it parses the URL itself or is handed the parsed
    // form.
    if (auto url = shell::parse_url(parsed.url)) parsed.parsed_url = std::move(*url);
    EXPECT_EQ(judge(t, c.command, parsed).has_value(), c.admitted)
        << c.command << " from " << c.caller.window << " at " << c.caller.url << " (parsed)";
  }
}

// The main window holds two entries for open_sign_in, one local and one remote. judge() returns
// only the entry whose context fits the caller, so each caller gets exactly one entry back.
TEST(AclJudge, AdmittingEntriesAreReturned) {
  Tables t = system_tables();
  auto local_entries = judge(t, "open_sign_in", local("main"));
  ASSERT_TRUE(local_entries.has_value());
  ASSERT_EQ(local_entries->size(), 1u);
  EXPECT_EQ((*local_entries)[0].context.kind, Context::Kind::local);
  auto remote_entries = judge(t, "open_sign_in", remote("main"));
  ASSERT_TRUE(remote_entries.has_value());
  ASSERT_EQ(remote_entries->size(), 1u);
  // The remote entry's pattern is the granted origin followed by a wildcard path, which is why the
  // query-bearing default URL of remote() fits it.
  EXPECT_EQ((*remote_entries)[0].context.url->text(), "https://app.dovra.example/*");
}

TEST(AclJudge, DeniedEntriesWinAndTheFlagGuardsAppCommands) {
  Tables t = system_tables();
  // A remote-only denial for the main window, at the same origin pattern the web-app capability
  // allows.
  Capability deny;
  deny.identifier = "deny";
  deny.windows = {"main"};
  deny.local = false;
  deny.remote_urls = {"https://app.dovra.example/*"};
  deny.permissions = {"deny-open-sign-in"};
  ASSERT_TRUE(add_capability(t, deny).has_value());
  // A denial fitting the caller wins over the allow entry for the same command and caller.
  EXPECT_EQ(judge(t, "open_sign_in", remote("main")).error(), "Command open_sign_in not allowed by ACL");
  // The deny entry is remote: the local launcher page keeps its grant.
  EXPECT_TRUE(admitted(t, "open_sign_in", local("main")));

  // Without the flag every application command passes; facility commands never do.
  Tables open;
  EXPECT_TRUE(admitted(open, "anything_at_all", remote("whatever")));
  EXPECT_FALSE(admitted(open, "plugin:event|listen", remote("whatever")));
}

TEST(AclCapability, IdentifierResolution) {
  Tables t = build_acl_tables();
  Capability c;
  c.identifier = "sets";
  c.windows = {"w"};
  // core:default and notification:default expand through the default sets of those manifests,
  // while a bare name resolves in the application manifest. The two loops below show which
  // commands those default sets include and leave out.
  c.permissions = {"core:default", "notification:default", "allow-open-sign-in"};
  ASSERT_TRUE(add_capability(t, c).has_value());
  for (const char* command : {"plugin:event|listen", "plugin:event|unlisten", "plugin:app|version",
                              "plugin:window|request_user_attention", "plugin:notification|is_permission_granted",
                              "open_sign_in"})
    EXPECT_TRUE(admitted(t, command, local("w"))) << command;
  for (const char* command : {"plugin:notification|notify", "plugin:opener|open_url", "show_notification"})
    EXPECT_FALSE(admitted(t, command, local("w"))) << command;

  // Adding a second capability under the same identifier still succeeds. Here a prefixed deny
  // permission becomes a denial keyed by the plugin command name, so opener:deny-open-url lands as
  // plugin:opener|open_url.
  c.permissions = {"opener:deny-open-url"};
  ASSERT_TRUE(add_capability(t, c).has_value());
  EXPECT_EQ(t.denied_commands.count("plugin:opener|open_url"), 1u);
}

TEST(AclCapability, UnknownIdentifierOrBadPatternChangesNothing) {
  const Tables before = build_acl_tables();
  struct Case {
    std::vector<std::string> permissions;
    std::vector<std::string> remote;
    std::vector<std::string> windows;
    std::string error;
  };
  // Each case holds one invalid item, either an unknown identifier, a malformed identifier, a bad
  // remote pattern or a bad window glob. The first case pairs a valid permission with an unknown
  // one, so a partly added capability would show up as an open_sign_in entry.
  const Case cases[] = {
      {{"allow-open-sign-in", "allow-fly"}, {}, {"main"}, "Permission allow-fly not found"},
      {{"core:event:allow-emit"}, {}, {"main"}, "Permission core:event:allow-emit not found"},
      {{"nosuch:allow-x"}, {}, {"main"}, "Permission nosuch:allow-x not found"},
      {{"core:event"}, {}, {"main"}, "Permission core:event not found"},
      {{"allow open"}, {}, {"main"}, "invalid permission identifier `allow open`"},
      {{""}, {}, {"main"}, "invalid permission identifier ``"},
      {{"allow-open-sign-in"}, {"::not a pattern"}, {"main"}, ""},
      {{"allow-open-sign-in"}, {}, {"ma[in]"}, ""},
  };
  for (const auto& c : cases) {
    Tables t = build_acl_tables();
    Capability cap;
    cap.identifier = "x";
    cap.windows = c.windows;
    cap.remote_urls = c.remote;
    cap.permissions = c.permissions;
    auto r = add_capability(t, cap);
    // The message uses the first permission, since every case has at least one.
    ASSERT_FALSE(r.has_value()) << c.permissions[0];
    // An empty expected text leaves the wording of pattern errors unpinned; identifier errors are
    // checked exactly.
    if (!c.error.empty()) {
      EXPECT_EQ(r.error(), c.error);
    }
    // Compared with freshly built tables, the allowed map keeps its size and gains no open_sign_in
    // entry, and no denials appear.
    EXPECT_EQ(t.allowed_commands.size(), before.allowed_commands.size());
    EXPECT_EQ(t.allowed_commands.count("open_sign_in"), 0u);
    EXPECT_TRUE(t.denied_commands.empty());
  }
}

TEST(AclCapability, WebviewPatternsAndWildcards) {
  Tables t = build_acl_tables();
  Capability c;
  c.identifier = "popups";
  c.windows = {"popup-*"};
  c.webviews = {"view-?"};
  c.permissions = {"allow-open-sign-in"};
  // An entry admits when either the window glob or the webview glob fits. popup-* also takes
  // popup- because * may match nothing, view-? needs exactly one more character so view-77 fails,
  // and popup lacks the hyphen.
  ASSERT_TRUE(add_capability(t, c).has_value());
  EXPECT_TRUE(admitted(t, "open_sign_in", Caller{"popup-1", "x", local_page, true}));
  EXPECT_TRUE(admitted(t, "open_sign_in", Caller{"popup-", "x", local_page, true}));
  EXPECT_TRUE(admitted(t, "open_sign_in", Caller{"other", "view-7", local_page, true}));
  EXPECT_FALSE(admitted(t, "open_sign_in", Caller{"other", "view-77", local_page, true}));
  EXPECT_FALSE(admitted(t, "open_sign_in", Caller{"popup", "x", local_page, true}));
}

TEST(AclGlob, Matching) {
  struct Case {
    const char* pattern;
    const char* label;
    bool matches;
  };
  // Matching is case-sensitive and covers the whole label: * may match nothing, ? takes exactly
  // one character, and repeated stars act as one. The last case has many stars and no b in the
  // label, so it must end with no match.
  const Case cases[] = {
      {"main", "main", true},         {"main", "main2", false},       {"main", "Main", false},
      {"*", "", true},                {"*", "anything", true},        {"a*b*c", "aXXbYYc", true},
      {"a*b*c", "aXXbYY", false},     {"*-call", "incoming-call", true}, {"?ain", "main", true},
      {"?ain", "ain", false},         {"**x", "x", true},             {"a*a*a*a*b", "aaaaaaaaaaaaaaaaaaaaaaa", false},
  };
  for (const auto& c : cases) {
    auto g = Glob::compile(c.pattern);
    ASSERT_TRUE(g.has_value()) << c.pattern;
    EXPECT_EQ(g->matches(c.label), c.matches) << c.pattern << " ~ " << c.label;
  }
  // An empty pattern is refused at compile time instead of matching only empty labels.
  EXPECT_FALSE(Glob::compile("").has_value());
}
