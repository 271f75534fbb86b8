// The floor for the bridge benchmark: a bare WebKitGTK message-with-reply
// round trip (page -> UI process handler -> reply), no bridge, no judging.
// Prints one JSON line with the statistics in milliseconds.
//
//   bridge_floor <calls> [isolated]
//
// "isolated" is the floor of the bridge's own shape: the page hands each call
// to a script in an isolated world by a DOM event, that script posts it and
// hands the reply back by another event; nothing else.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The page calls in a loop; the gap between two arrivals here is one whole
// round trip (the page's own clock is coarsened to a millisecond).
const char* page = R"(<!doctype html><script>
(async () => {
  const h = window.__FLOOR__ || window.webkit.messageHandlers.floor;
  for (let i = 0; i < 200; i++) await h.postMessage('warm');
  for (let i = 0; i <= %d; i++) await h.postMessage('x');
  h.postMessage('done');
})();
</script>)";

const char* relay = R"((() => {
  const h = window.webkit.messageHandlers.floor;
  window.addEventListener('floor:request', (e) => h.postMessage(e.detail).then(
    (r) => window.dispatchEvent(new CustomEvent('floor:reply', { detail: r }))), true);
})();)";

const char* relayed = R"((() => {
  let settle = null;
  window.addEventListener('floor:reply', (e) => settle(e.detail), true);
  window.__FLOOR__ = { postMessage: (m) => new Promise((resolve) => {
    settle = resolve;
    window.dispatchEvent(new CustomEvent('floor:request', { detail: m }));
  }) };
})();)";

void add_script(WebKitUserContentManager* content, const char* source, const char* world) {
  WebKitUserScript* script =
      world ? webkit_user_script_new_for_world(source, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world, nullptr, nullptr)
            : webkit_user_script_new(source, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                     WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
}

std::vector<gint64> marks;

void print_statistics() {
  std::vector<double> gaps;
  for (size_t i = 1; i < marks.size(); ++i) gaps.push_back(double(marks[i] - marks[i - 1]) / 1000.0);
  std::sort(gaps.begin(), gaps.end());
  double sum = 0;
  for (double g : gaps) sum += g;
  size_t n = gaps.size();
  std::printf("{\"n\": %zu, \"median\": %.4f, \"p99\": %.4f, \"mean\": %.4f}\n", n, gaps[n / 2],
              gaps[std::min(n - 1, size_t(double(n) * 0.99))], sum / double(n));
  std::fflush(stdout);
}

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer) {
  char* text = jsc_value_to_string(value);
  if (std::strcmp(text, "x") == 0) marks.push_back(g_get_monotonic_time());
  if (std::strcmp(text, "done") == 0) {
    print_statistics();
    g_free(text);
    webkit_script_message_reply_return_value(reply, jsc_value_new_null(jsc_value_get_context(value)));
    gtk_main_quit();
    return TRUE;
  }
  JSCValue* answer = jsc_value_new_string(jsc_value_get_context(value), text);
  webkit_script_message_reply_return_value(reply, answer);
  g_object_unref(answer);
  g_free(text);
  return TRUE;
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  int n = argc > 1 ? std::atoi(argv[1]) : 2000;
  bool isolated = argc > 2 && std::strcmp(argv[2], "isolated") == 0;
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "floor",
                                                                          isolated ? "floor-relay" : nullptr);
  if (isolated) {
    add_script(content, relay, "floor-relay");
    add_script(content, relayed, nullptr);
  }
  g_signal_connect(content, "script-message-with-reply-received::floor", G_CALLBACK(on_message), nullptr);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content, nullptr));
  gtk_container_add(GTK_CONTAINER(window), view);
  gtk_widget_show_all(window);
  std::string html(std::strlen(page) + 16, '\0');
  html.resize(std::snprintf(html.data(), html.size(), page, n));
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), html.c_str(), "http://127.0.0.1/");
  gtk_main();
  return 0;
}
