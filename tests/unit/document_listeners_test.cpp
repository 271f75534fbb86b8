// A web view's page listeners live as long as the document that registered
// them: the backend reports each new main document, the core drops the rest.
#include <gtest/gtest.h>

#include <algorithm>

#include "support/test_shell.h"

namespace t = shell::testing;
using shell::Json;

namespace {

shell::App app_with_two_windows() {
  shell::Context context;
  context.config.identifier = "derez.dovra.app";
  for (const char* command : {"plugin:event|listen", "plugin:event|unlisten"}) {
    shell::acl::GrantEntry entry;
    entry.windows.push_back(*shell::acl::Glob::compile("*"));
    context.acl.allowed_commands[command].push_back(entry);
  }
  auto app = t::make_app({}, context);
  for (const char* label : {"main", "incoming-call"}) {
    shell::WindowDescription d;
    d.label = label;
    EXPECT_TRUE(app.create_window(d).has_value());
  }
  return app;
}

void listen(const shell::App& app, const std::string& label, const std::string& event, uint64_t handler) {
  auto reply = t::call(app, label, "dovra://localhost/index.html", "plugin:event|listen",
                       Json{{"event", event}, {"handler", handler}});
  ASSERT_TRUE(reply && reply->ok) << (reply ? reply->value.dump() : "no reply");
}

std::vector<std::string> receivers(const std::string& event) {
  std::vector<std::string> labels;
  for (const auto& e : t::backend().events_named(event)) labels.push_back(e.label);
  std::sort(labels.begin(), labels.end());
  return labels;
}

size_t listeners_of(const shell::App& app, const std::string& label) {
  auto& inner = *app.inner();
  std::lock_guard lock(inner.events_mutex);
  return std::count_if(inner.page_listeners.begin(), inner.page_listeners.end(),
                       [&](const auto& l) { return l.webview == label; });
}

}  // namespace

TEST(DocumentListeners, ANewMainDocumentDropsOnlyThatWebViewsListeners) {
  auto app = app_with_two_windows();
  listen(app, "main", "ping", 1);
  listen(app, "main", "other", 2);
  listen(app, "incoming-call", "ping", 3);
  ASSERT_TRUE(t::backend().hooks.on_document_replaced);

  t::backend().hooks.on_document_replaced("main");
  ASSERT_TRUE(app.emit("ping", 1));
  ASSERT_TRUE(app.emit("other", 2));
  ASSERT_TRUE(app.emit_to("main", "ping", 3));
  EXPECT_EQ(receivers("ping"), std::vector<std::string>{"incoming-call"});
  EXPECT_TRUE(receivers("other").empty());

  // The new document listens for itself; a window nobody listened in, or one
  // that no longer exists, changes nothing.
  listen(app, "main", "ping", 4);
  t::backend().hooks.on_document_replaced("no-such-window");
  t::backend().clear_log();
  ASSERT_TRUE(app.emit("ping", 5));
  EXPECT_EQ(receivers("ping"), (std::vector<std::string>{"incoming-call", "main"}));
}

TEST(DocumentListeners, ReloadsDoNotPileUpRegistrations) {
  auto app = app_with_two_windows();
  for (uint64_t load = 1; load <= 50; ++load) {
    t::backend().hooks.on_document_replaced("main");
    // Every document registers the same two listeners under fresh ids, as the bridge does.
    listen(app, "main", "ping", load * 2);
    listen(app, "main", "other", load * 2 + 1);
  }
  EXPECT_EQ(listeners_of(app, "main"), 2u);
}
