#include "shell/gtk/page_recovery.h"

#include <cstdio>

#include "shell/gtk/gobject_ptr.h"

namespace shell::gtk {

namespace {

const char* termination_reason(WebKitWebProcessTerminationReason reason) {
  switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED:
      return "crashed";
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
      return "exceeded memory limit";
    case WEBKIT_WEB_PROCESS_TERMINATED_BY_API:
      return "terminated";
  }
  return "unknown reason";
}

// The launcher's look: a blue button, a heading over it.
void use_stopped_page_style() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  auto css = adopt_gobject(gtk_css_provider_new());
  gtk_css_provider_load_from_data(css.get(), R"(
.dovra-stopped { padding: 32px; }
.dovra-stopped .dovra-heading { font-size: 18px; font-weight: bold; }
.dovra-stopped button.dovra-reload { margin-top: 8px; border: none; border-radius: 8px; padding: 8px 20px;
  background-image: none; background-color: #2563eb; box-shadow: none; }
.dovra-stopped button.dovra-reload:hover { background-color: #1d4ed8; }
.dovra-stopped button.dovra-reload label { color: #ffffff; text-shadow: none; }
)",
                                  -1, nullptr);
  gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(css.get()),
                                            GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

// The agent's way back, however often the process died before: the window
// counts its process ends afresh and loads its first page, in a new web
// process when none runs. (A stopped pop-up, hidden, comes back with the
// main window: see incoming_call's window events.)
void on_reload_clicked(GtkButton*, gpointer data) {
  auto* st = static_cast<WindowState*>(data);
  leave_stopped_page(st);
  load(st, st->start_url);
}

void make_stopped_page(WindowState* st) {
  use_stopped_page_style();
  GtkWidget* page = gtk_box_new(GTK_ORIENTATION_VERTICAL, 12);
  gtk_widget_set_halign(page, GTK_ALIGN_CENTER);
  gtk_widget_set_valign(page, GTK_ALIGN_CENTER);
  gtk_style_context_add_class(gtk_widget_get_style_context(page), "dovra-stopped");
  GtkWidget* heading = gtk_label_new((st->shared->product_name + " stopped unexpectedly").c_str());
  gtk_style_context_add_class(gtk_widget_get_style_context(heading), "dovra-heading");
  gtk_label_set_line_wrap(GTK_LABEL(heading), TRUE);
  gtk_label_set_justify(GTK_LABEL(heading), GTK_JUSTIFY_CENTER);
  GtkWidget* reload = gtk_button_new_with_label("Reload");
  gtk_widget_set_halign(reload, GTK_ALIGN_CENTER);
  gtk_style_context_add_class(gtk_widget_get_style_context(reload), "dovra-reload");
  g_signal_connect(reload, "clicked", G_CALLBACK(on_reload_clicked), st);
  gtk_box_pack_start(GTK_BOX(page), heading, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(page), reload, FALSE, FALSE, 0);
  gtk_stack_add_named(GTK_STACK(st->stack), page, "stopped");
  gtk_widget_show_all(page);
  st->stopped_page = page;
  st->reload_button = reload;
}

// The stopped page belongs to the window, not to a web process: it needs
// none, so it never dies with one, shows whenever the window does, and its
// "Reload" works however often the process died before.
void show_stopped_page(WindowState* st) {
  st->stopped = true;
  st->restoring = false;
  if (!st->stopped_page) make_stopped_page(st);
  gtk_stack_set_visible_child(GTK_STACK(st->stack), st->stopped_page);
  gtk_widget_grab_focus(st->reload_button);
  emit(st, WindowEventKind::page_stopped);
}

// The page's process died: killed, out of memory, a renderer fault. The
// window must not keep showing a dead picture.
// Both windows share one process, so each comes here on its own.
void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
  auto* st = static_cast<WindowState*>(data);
  if (st->shared->quitting || st->stopped) return;
  // The dead document's frames, and what they waited for or listened to, are gone.
  st->document_url.clear();
  st->waiters.clear();
  document_replaced(st);
  const char* next;
  if (st->restarts.allows_restart(RestartBudget::Clock::now())) {
    next = "starting its page again";
    load(st, st->start_url);
  } else {
    next = "showing the stopped page";
    show_stopped_page(st);
  }
  std::fprintf(stderr, "dovra: the web process of window \"%s\" ended (%s); %s\n", st->label.c_str(),
               termination_reason(reason), next);
}

}  // namespace

void recover_lost_pages(WindowState* st) {
  g_signal_connect(st->view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), st);
}

void leave_stopped_page(WindowState* st) {
  st->stopped = false;
  st->restoring = true;
  st->restarts.reset();
  gtk_stack_set_visible_child(GTK_STACK(st->stack), st->page);
  if (gtk_widget_is_focus(st->reload_button)) gtk_widget_grab_focus(GTK_WIDGET(st->view));
}

void page_committed(WindowState* st) {
  if (!st->restoring) return;
  st->restoring = false;
  emit(st, WindowEventKind::page_restored);
}

}  // namespace shell::gtk
