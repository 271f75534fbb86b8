// Test-only library preloaded into the real client (LD_PRELOAD); the client
// itself has no test hooks.
//
// DOVRA_TEST_MOCK_CAPTURE=1   every web view gets WebKit's mock capture
//                             devices (a fake microphone); requests still go
//                             through the permission-request signal.
// DOVRA_TEST_PAGE_LOG=<file>  the pages of the web view that loads the
//                             launcher page report each change of a snapshot
//                             of themselves (address, launcher blocks, page
//                             global) as it happens (a mutation observer in
//                             the page), so that no state is missed however
//                             short; each is appended to <file> as one JSON
//                             line {"t": <monotonic s>, "page": {...}}.
// DOVRA_TEST_LOAD_LOG=<file>  every load a web view is asked for, and every
//                             load a web view finishes, one JSON line each:
//                             {"t": <monotonic s>, "load"|"finished": uri};
//                             a load asked of a later view also gives what
//                             the first view showed then: "first": uri,
//                             "firstLoading": bool.
// DOVRA_TEST_DIALOG_LOG=<file> every message dialog the client shows: one
//                             JSON line when it maps and one each time its
//                             "Allow" button (the accept response) changes
//                             sensitivity: {"t": <monotonic s>, "dialog":
//                             title, "event": "mapped"|"sensitive",
//                             "allowSensitive": bool}.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

// In the page's own world: a snapshot at document start and after every
// change of the document, handed to the reporter below as a DOM event.
static const char snapshot_script[] =
    "(() => {"
    "  const $ = (id) => document.getElementById(id);"
    "  const text = (id) => ($(id) ? $(id).textContent.trim() : null);"
    "  const shown = (id) => ($(id) ? !$(id).hidden : null);"
    "  const snapshot = () => {"
    "    const h1 = document.querySelector('#offline h1');"
    "    return JSON.stringify({"
    "      href: location.href,"
    "      appUrl: window.__DOVRA_APP_URL__ === undefined ? null : window.__DOVRA_APP_URL__,"
    "      ready: document.readyState,"
    "      connecting: shown('connecting'), connectingText: text('connecting'),"
    "      offline: shown('offline'), offlineTitle: h1 ? h1.textContent.trim() : null,"
    "      retryText: text('retry'), retryDisabled: $('retry') ? $('retry').disabled : null,"
    "      heading: document.querySelector('h1') ? document.querySelector('h1').textContent.trim() : null,"
    "      history: history.length"
    "    });"
    "  };"
    "  let last = null;"
    "  const report = () => {"
    "    const now = snapshot();"
    "    if (now === last) return;"
    "    last = now;"
    "    document.dispatchEvent(new CustomEvent('dovra-test-page-log', { detail: now }));"
    "  };"
    // The reporter may start after this script: it asks for the current state then.
    "  document.addEventListener('dovra-test-page-log-ready', () => { last = null; report(); });"
    "  document.addEventListener('readystatechange', report);"
    "  new MutationObserver(report).observe(document,"
    "    { subtree: true, childList: true, attributes: true, characterData: true });"
    "  report();"
    "})()";

// In a world of its own, so the page never sees the message handler.
#define PAGE_LOG_WORLD "dovra-test-page-log"
static const char reporter_script[] =
    "document.addEventListener('dovra-test-page-log',"
    "  (e) => window.webkit.messageHandlers.dovraTestPageLog.postMessage(e.detail));"
    "document.dispatchEvent(new CustomEvent('dovra-test-page-log-ready'));";

static gboolean page_log_started;

static void append_line(const char* snapshot) {
  const char* path = getenv("DOVRA_TEST_PAGE_LOG");
  FILE* f = path ? fopen(path, "a") : NULL;
  if (!f) return;
  fprintf(f, "{\"t\": %.3f, \"page\": %s}\n", g_get_monotonic_time() / 1e6, snapshot);
  fclose(f);
}

static void on_page_snapshot(WebKitUserContentManager* manager, WebKitJavascriptResult* result, gpointer data) {
  (void)manager;
  (void)data;
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (!jsc_value_is_string(value)) return;
  char* text = jsc_value_to_string(value);
  append_line(text);
  g_free(text);
}

static void start_page_log(WebKitWebView* view) {
  WebKitUserContentManager* manager = webkit_web_view_get_user_content_manager(view);
  g_signal_connect(manager, "script-message-received::dovraTestPageLog", G_CALLBACK(on_page_snapshot), NULL);
  webkit_user_content_manager_register_script_message_handler_in_world(manager, "dovraTestPageLog", PAGE_LOG_WORLD);
  WebKitUserScript* scripts[] = {
      webkit_user_script_new_for_world(reporter_script, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                       WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, PAGE_LOG_WORLD, NULL, NULL),
      webkit_user_script_new(snapshot_script, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, NULL, NULL),
  };
  for (size_t i = 0; i < G_N_ELEMENTS(scripts); i++) {
    webkit_user_content_manager_add_script(manager, scripts[i]);
    webkit_user_script_unref(scripts[i]);
  }
}

static WebKitWebView* first_view;

static void log_load(WebKitWebView* view, const char* kind, const char* uri) {
  const char* path = getenv("DOVRA_TEST_LOAD_LOG");
  FILE* f = path ? fopen(path, "a") : NULL;
  if (!f) return;
  char* quoted = g_strescape(uri ? uri : "", NULL);
  fprintf(f, "{\"t\": %.6f, \"%s\": \"%s\"", g_get_monotonic_time() / 1e6, kind, quoted);
  g_free(quoted);
  if (first_view && view != first_view) {
    quoted = g_strescape(webkit_web_view_get_uri(first_view) ? webkit_web_view_get_uri(first_view) : "", NULL);
    fprintf(f, ", \"first\": \"%s\", \"firstLoading\": %s", quoted,
            webkit_web_view_is_loading(first_view) ? "true" : "false");
    g_free(quoted);
  }
  fprintf(f, "}\n");
  fclose(f);
}

static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  (void)data;
  if (event == WEBKIT_LOAD_FINISHED) log_load(view, "finished", webkit_web_view_get_uri(view));
}

void webkit_web_view_load_uri(WebKitWebView* view, const gchar* uri) {
  static void (*real)(WebKitWebView*, const gchar*);
  if (!real) real = (void (*)(WebKitWebView*, const gchar*))dlsym(RTLD_NEXT, "webkit_web_view_load_uri");
  if (getenv("DOVRA_TEST_LOAD_LOG")) {
    if (!first_view) first_view = view;
    log_load(view, "load", uri);
    if (!g_object_get_data(G_OBJECT(view), "dovra-test-load-log")) {
      g_object_set_data(G_OBJECT(view), "dovra-test-load-log", view);
      g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), NULL);
    }
  }
  if (!page_log_started && getenv("DOVRA_TEST_PAGE_LOG") && uri && g_str_has_suffix(uri, "/desktop-launcher.html")) {
    page_log_started = TRUE;
    start_page_log(view);
  }
  real(view, uri);
}

WebKitSettings* webkit_settings_new(void) {
  static WebKitSettings* (*real)(void);
  if (!real) real = (WebKitSettings * (*)(void)) dlsym(RTLD_NEXT, "webkit_settings_new");
  WebKitSettings* settings = real();
  const char* mock = getenv("DOVRA_TEST_MOCK_CAPTURE");
  if (mock && strcmp(mock, "1") == 0) webkit_settings_set_enable_mock_capture_devices(settings, TRUE);
  return settings;
}

static void log_dialog(GtkWidget* dialog, const char* event, GtkWidget* allow) {
  const char* path = getenv("DOVRA_TEST_DIALOG_LOG");
  FILE* f = path ? fopen(path, "a") : NULL;
  if (!f) return;
  char* title = g_strescape(gtk_window_get_title(GTK_WINDOW(dialog)) ? gtk_window_get_title(GTK_WINDOW(dialog)) : "",
                            NULL);
  fprintf(f, "{\"t\": %.6f, \"dialog\": \"%s\", \"event\": \"%s\", \"allowSensitive\": %s}\n",
          g_get_monotonic_time() / 1e6, title, event, gtk_widget_get_sensitive(allow) ? "true" : "false");
  g_free(title);
  fclose(f);
}

static gboolean on_dialog_mapped(GtkWidget* dialog, GdkEvent* event, gpointer allow) {
  (void)event;
  log_dialog(dialog, "mapped", GTK_WIDGET(allow));
  return FALSE;
}

static void on_allow_sensitive(GObject* allow, GParamSpec* spec, gpointer dialog) {
  (void)spec;
  log_dialog(GTK_WIDGET(dialog), "sensitive", GTK_WIDGET(allow));
}

void gtk_widget_show(GtkWidget* widget) {
  static void (*real)(GtkWidget*);
  if (!real) real = (void (*)(GtkWidget*))dlsym(RTLD_NEXT, "gtk_widget_show");
  if (getenv("DOVRA_TEST_DIALOG_LOG") && GTK_IS_MESSAGE_DIALOG(widget) &&
      !g_object_get_data(G_OBJECT(widget), "dovra-test-dialog")) {
    g_object_set_data(G_OBJECT(widget), "dovra-test-dialog", widget);
    GtkWidget* allow = gtk_dialog_get_widget_for_response(GTK_DIALOG(widget), GTK_RESPONSE_ACCEPT);
    if (allow) {
      // After the client's own handlers: what the agent sees once the dialog is up.
      g_signal_connect_after(widget, "map-event", G_CALLBACK(on_dialog_mapped), allow);
      g_signal_connect_object(allow, "notify::sensitive", G_CALLBACK(on_allow_sensitive), widget, 0);
    }
  }
  real(widget);
}

// Only the client's UI process needs this library: its helpers (bubblewrap,
// the D-Bus proxy, the web and network processes) would load WebKit for
// nothing, and a sandboxed web process cannot even reach the file. The
// program the agent starts passes it on to the UI program beside it.
__attribute__((constructor)) static void keep_to_this_process(void) {
  char program[4096];
  ssize_t n = readlink("/proc/self/exe", program, sizeof program - 4);
  if (n > 0) {
    strcpy(program + n, "-ui");
    if (access(program, X_OK) == 0) return;
  }
  unsetenv("LD_PRELOAD");
}
