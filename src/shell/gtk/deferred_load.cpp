#include "shell/gtk/deferred_load.h"

#include <string>
#include <utility>

namespace shell::gtk {

namespace {

// A deferred page loads this long after the first window has settled on a
// local page (the web application unreachable, say).
constexpr guint deferred_load_idle_s = 3;

}  // namespace

bool DeferredLoads::defer(WindowState* st, const WindowDescription& d) {
  if (!d.load_after_first_window || d.visible || windows_.size() <= 1 || first_window_remote_) return false;
  st->deferred_url = st->start_url;
  if (!windows_.front()->provisional) arm_timer();
  return true;
}

void DeferredLoads::load_now(WindowState* st) {
  if (st->deferred_url.empty()) return;
  std::string url = std::move(st->deferred_url);
  st->deferred_url.clear();
  load(st, url);
  gtk_widget_realize(st->window);  // the page loads and runs while hidden
}

// Deferred pages wait for the first window: they load once it has loaded a
// remote page, or has stayed on a local one for a while.
void DeferredLoads::page_load(WindowState* st, WebKitLoadEvent event) {
  if (st != windows_.front().get()) return;
  if (event == WEBKIT_LOAD_STARTED) {
    cancel_timer();
  } else if (event == WEBKIT_LOAD_FINISHED) {
    if (!st->document_url.empty() && !local_page(st->document_url)) {
      first_window_remote_ = true;
      load_all();
    } else if (any_deferred()) {
      arm_timer();
    }
  }
}

void DeferredLoads::load_all() {
  cancel_timer();
  for (auto& w : windows_) load_now(w.get());
}

void DeferredLoads::cancel_timer() {
  if (timer_) g_source_remove(timer_);
  timer_ = 0;
}

void DeferredLoads::arm_timer() {
  cancel_timer();
  timer_ = g_timeout_add_seconds(deferred_load_idle_s, on_timer, this);
}

bool DeferredLoads::any_deferred() const {
  for (const auto& w : windows_)
    if (!w->deferred_url.empty()) return true;
  return false;
}

gboolean DeferredLoads::on_timer(gpointer data) {
  auto* self = static_cast<DeferredLoads*>(data);
  self->timer_ = 0;
  self->load_all();
  return G_SOURCE_REMOVE;
}

}  // namespace shell::gtk
