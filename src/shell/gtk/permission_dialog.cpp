#include "shell/gtk/permission_dialog.h"

#include <vector>

#include "shell/core/permission_prompt.h"

namespace shell::gtk {

namespace {

// WebKit asks once for microphone and camera together.
std::vector<PermissionKind> wanted_by(WebKitPermissionRequest* request) {
  if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) {
    auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
    if (webkit_user_media_permission_is_for_display_device(media)) return {};
    std::vector<PermissionKind> kinds;
    if (webkit_user_media_permission_is_for_audio_device(media)) kinds.push_back(PermissionKind::microphone);
    if (webkit_user_media_permission_is_for_video_device(media)) kinds.push_back(PermissionKind::camera);
    return kinds;
  }
  if (WEBKIT_IS_GEOLOCATION_PERMISSION_REQUEST(request)) return {PermissionKind::geolocation};
  if (WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(request)) return {PermissionKind::notifications};
  if (WEBKIT_IS_CLIPBOARD_PERMISSION_REQUEST(request)) return {PermissionKind::clipboard_read};
  return {};
}

// "Allow" waits this long after the dialog shows, so that a click or key
// meant for the page, which made the dialog appear under it, cannot allow.
constexpr guint allow_delay_ms = 500;

// One open question. Whatever ends the dialog without the user's "Allow"
// (Deny, closing it, the window going away, the page being replaced) denies.
struct OpenQuestion {
  WebKitPermissionRequest* request;
  GtkWidget* allow = nullptr;
  guint allow_timer = 0;
  bool allowed = false;
};

gboolean enable_allow(gpointer data) {
  auto* question = static_cast<OpenQuestion*>(data);
  question->allow_timer = 0;
  gtk_widget_set_sensitive(question->allow, TRUE);
  return G_SOURCE_REMOVE;
}

// Each time the dialog comes (back) on screen, "Allow" waits again.
gboolean on_dialog_mapped(GtkWidget*, GdkEvent*, gpointer data) {
  auto* question = static_cast<OpenQuestion*>(data);
  gtk_widget_set_sensitive(question->allow, FALSE);
  if (question->allow_timer) g_source_remove(question->allow_timer);
  question->allow_timer = g_timeout_add(allow_delay_ms, enable_allow, question);
  return FALSE;
}

void on_response(GtkDialog* dialog, gint response, gpointer data) {
  static_cast<OpenQuestion*>(data)->allowed = response == GTK_RESPONSE_ACCEPT;
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

void on_dialog_destroyed(GtkWidget*, gpointer data) {
  auto* question = static_cast<OpenQuestion*>(data);
  if (question->allow_timer) g_source_remove(question->allow_timer);
  if (question->allowed)
    webkit_permission_request_allow(question->request);
  else
    webkit_permission_request_deny(question->request);
  g_object_unref(question->request);
  delete question;
}

// The question belongs to the document that asked; its successor must not inherit an answer.
void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer dialog) {
  if (event == WEBKIT_LOAD_COMMITTED) gtk_widget_destroy(GTK_WIDGET(dialog));
}

void ask(GtkWindow* window, WebKitWebView* view, WebKitPermissionRequest* request,
         const PermissionQuestion& question) {
  std::string text = permission_question_text(question);
  GtkWidget* dialog = gtk_message_dialog_new(window, GTK_DIALOG_DESTROY_WITH_PARENT, GTK_MESSAGE_QUESTION,
                                             GTK_BUTTONS_NONE, "%s", text.c_str());
  // The title bar carries the question too: it is what a window list shows.
  gtk_window_set_title(GTK_WINDOW(dialog), text.c_str());
  gtk_window_set_resizable(GTK_WINDOW(dialog), FALSE);
  gtk_dialog_add_buttons(GTK_DIALOG(dialog), "_Deny", GTK_RESPONSE_REJECT, "_Allow", GTK_RESPONSE_ACCEPT, nullptr);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_REJECT);

  auto* open = new OpenQuestion{WEBKIT_PERMISSION_REQUEST(g_object_ref(request))};
  open->allow = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  gtk_widget_set_sensitive(open->allow, FALSE);
  g_signal_connect(dialog, "map-event", G_CALLBACK(on_dialog_mapped), open);
  g_signal_connect(dialog, "response", G_CALLBACK(on_response), open);
  g_signal_connect(dialog, "destroy", G_CALLBACK(on_dialog_destroyed), open);
  g_signal_connect_object(view, "load-changed", G_CALLBACK(on_load_changed), dialog, GConnectFlags(0));
  gtk_widget_show(dialog);
}

}  // namespace

gboolean handle_permission_request(GtkWindow* window, WebKitWebView* view, WebKitPermissionRequest* request,
                                   const PermissionHandler& handler, const Webview& webview,
                                   const std::string& document_url) {
  auto rule = [&](PermissionKind kind) {
    try {
      return handler(webview, kind);
    } catch (...) {
      return PermissionAnswer::deny;
    }
  };
  std::vector<PermissionKind> wanted = wanted_by(request);
  PermissionVerdict verdict = judge_permission_request(
      wanted, rule, document_url.empty() ? std::nullopt : std::optional<std::string_view>(document_url));
  switch (verdict.outcome) {
    case PermissionOutcome::allow:
      webkit_permission_request_allow(request);
      return TRUE;
    case PermissionOutcome::deny:
      webkit_permission_request_deny(request);
      return TRUE;
    case PermissionOutcome::ask:
      ask(window, view, request, verdict.question);
      return TRUE;
    case PermissionOutcome::engine_default:
      break;
  }
  return FALSE;
}

}  // namespace shell::gtk
