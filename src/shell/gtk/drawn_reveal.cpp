/*
 * Keeps a window covered until its page has drawn for it. show() maps the window under the cover
 * and runs a script in the page's world that waits two animation frames; hide() covers the view
 * and has the page blanked before the window unmaps. Each wait is a script call plus a timeout,
 * both tagged with a generation number. stop_waiting() bumps that number and drops the timeout, so
 * any late answer from an earlier wait is ignored. last_frame_blank_ decides whether a reveal that
 * runs out of time may still uncover.
 */
#include "shell/gtk/drawn_reveal.h"

namespace shell::gtk {

namespace {

// Animation frames run at the start of a rendering update: once the second
// has run, the update after the first, with everything the page had changed
// before it, has been drawn and handed to the UI process.
constexpr const char* reveal_script = R"(
const root = document.documentElement;
if (root) root.style.removeProperty('visibility');
return new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(() => done(true))));
)";
// The important priority keeps page styles from overriding the hidden visibility, and the same
// two-frame wait makes sure the blank frame was drawn before the window unmaps.
constexpr const char* blank_script = R"(
const root = document.documentElement;
if (root) root.style.setProperty('visibility', 'hidden', 'important');
return new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(() => done(true))));
)";

// Given to each script call and timeout. The weak pointer makes a callback that arrives after the
// DrawnReveal is gone do nothing, and the generation marks which wait it belongs to.
struct Pending {
  std::weak_ptr<DrawnReveal> reveal;
  unsigned generation;
};

// Takes 0xRRGGBB apart into fractions: 0x336699 gives red 0x33/255 = 0.2, green 0.4, blue 0.6,
// always fully opaque.
GdkRGBA to_rgba(uint32_t rgb) {
  return GdkRGBA{((rgb >> 16) & 0xff) / 255.0, ((rgb >> 8) & 0xff) / 255.0, (rgb & 0xff) / 255.0, 1.0};
}

// The colour travels in the handler's data pointer. Returning TRUE stops the other draw handlers,
// so the area is painted in that one solid colour.
gboolean draw_cover(GtkWidget*, cairo_t* cr, gpointer data) {
  GdkRGBA colour = to_rgba(GPOINTER_TO_UINT(data));
  gdk_cairo_set_source_rgba(cr, &colour);
  cairo_paint(cr);
  return TRUE;
}

}  // namespace

void set_background_colour(WebKitWebView* view, uint32_t rgb) {
  GdkRGBA colour = to_rgba(rgb);
  webkit_web_view_set_background_color(view, &colour);
}

std::shared_ptr<DrawnReveal> DrawnReveal::attach(GtkWindow* window, GtkContainer* parent, WebKitWebView* view,
                                                 uint32_t rgb, std::string world) {
  return std::shared_ptr<DrawnReveal>(new DrawnReveal(window, parent, view, rgb, std::move(world)));
}

DrawnReveal::DrawnReveal(GtkWindow* window, GtkContainer* parent, WebKitWebView* view, uint32_t rgb,
                         std::string world)
    : window_(window), view_(view), world_(std::move(world)) {
  set_background_colour(view, rgb);
  GtkWidget* overlay = gtk_overlay_new();
  gtk_container_add(GTK_CONTAINER(overlay), GTK_WIDGET(view));
  cover_ = gtk_drawing_area_new();
  // Clicks meant for a page the agent cannot see yet end here.
  gtk_widget_add_events(cover_, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK);
  g_signal_connect(cover_, "draw", G_CALLBACK(draw_cover), GUINT_TO_POINTER(rgb));
  gtk_overlay_add_overlay(GTK_OVERLAY(overlay), cover_);
  // Keeps a show_all on the window from showing the cover, which starts hidden; only show() and
  // hide() show it.
  gtk_widget_set_no_show_all(cover_, TRUE);
  gtk_container_add(parent, overlay);
  gtk_widget_show(overlay);
}

DrawnReveal::~DrawnReveal() { stop_waiting(); }

void DrawnReveal::show() {
  switch (phase_) {
    case Phase::revealing:
    case Phase::shown:
      return;
    case Phase::hiding:  // still mapped and covered: draw the page again
    case Phase::hidden:
      break;
  }
  // Drops any unfinished blank wait, so that its answer cannot unmap the window now being
  // revealed.
  stop_waiting();
  phase_ = Phase::revealing;
  gtk_widget_show(cover_);
  gtk_widget_show(GTK_WIDGET(window_));
  run_in_page(reveal_script, reveal_wait_ms);
}

void DrawnReveal::hide() {
  switch (phase_) {
    case Phase::hidden:
    case Phase::hiding:
      return;
    case Phase::revealing:
    case Phase::shown:
      break;
  }
  stop_waiting();
  phase_ = Phase::hiding;
  gtk_widget_show(cover_);  // the agent sees it go at once
  run_in_page(blank_script, blank_wait_ms);
}

void DrawnReveal::run_in_page(const char* script, guint wait_ms) {
  // Both the script's answer and the timeout carry this generation, and either one finds it stale
  // once a later stop_waiting() has bumped it.
  unsigned generation = ++generation_;
  webkit_web_view_call_async_javascript_function(
      view_, script, -1, nullptr, world_.c_str(), nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (value) g_object_unref(value);
        if (error) g_error_free(error);
        // A value means the promise resolved after two drawn frames; an error means the script did
        // not finish, for instance because the document was replaced.
        if (auto self = pending->reveal.lock()) self->page_drew(value != nullptr, pending->generation);
      },
      new Pending{weak_from_this(), generation});
  timer_ = g_timeout_add_full(
      G_PRIORITY_DEFAULT, wait_ms,
      [](gpointer data) -> gboolean {
        auto* pending = static_cast<Pending*>(data);
        if (auto self = pending->reveal.lock()) {
          // Cleared before the call, since this source removes itself and stop_waiting() must not
          // remove it again.
          self->timer_ = 0;
          self->waited_too_long(pending->generation);
        }
        return G_SOURCE_REMOVE;
      },
      new Pending{weak_from_this(), generation}, [](gpointer data) { delete static_cast<Pending*>(data); });
}

void DrawnReveal::page_drew(bool ok, unsigned generation) {
  if (generation != generation_) return;
  if (phase_ == Phase::revealing) {
    // A failed wait: the document went away under it. Its successor draws
    // from scratch; ask that one, unless the last frame is blank anyway.
    if (ok || last_frame_blank_)
      uncover();
    else
      retry_later();
  } else if (phase_ == Phase::hiding) {
    // Only a completed blank script proves that the frame the window leaves with is blank.
    last_frame_blank_ = ok;
    unmap();
  }
}

// stop_waiting() cancels the reveal timeout here. The retry timer keeps the bumped generation, so
// a show() or hide() in the meantime makes it do nothing; otherwise run_in_page() starts a fresh
// wait.
void DrawnReveal::retry_later() {
  stop_waiting();
  unsigned generation = generation_;
  timer_ = g_timeout_add_full(
      G_PRIORITY_DEFAULT, retry_ms,
      [](gpointer data) -> gboolean {
        auto* pending = static_cast<Pending*>(data);
        auto self = pending->reveal.lock();
        if (self && self->generation_ == pending->generation) {
          self->timer_ = 0;
          self->run_in_page(reveal_script, reveal_wait_ms);
        }
        return G_SOURCE_REMOVE;
      },
      new Pending{weak_from_this(), generation}, [](gpointer data) { delete static_cast<Pending*>(data); });
}

void DrawnReveal::waited_too_long(unsigned generation) {
  if (generation != generation_) return;
  // Without a blank frame the cover stays up, and the script call still pending under this
  // generation can still uncover it.
  if (phase_ == Phase::revealing) {
    // A blank last frame is safe to show; anything else waits for the page.
    if (last_frame_blank_) uncover();
  } else if (phase_ == Phase::hiding) {
    last_frame_blank_ = false;
    unmap();
  }
}

void DrawnReveal::uncover() {
  stop_waiting();
  phase_ = Phase::shown;
  // The page's own content is on screen now, so a later reveal cannot count on a blank frame until
  // a hide has blanked it again.
  last_frame_blank_ = false;
  gtk_widget_hide(cover_);
}

void DrawnReveal::unmap() {
  stop_waiting();
  phase_ = Phase::hidden;
  gtk_widget_hide(GTK_WIDGET(window_));
}

void DrawnReveal::stop_waiting() {
  // Bumping the generation turns every answer still in flight into a stale one.
  ++generation_;
  if (timer_) g_source_remove(timer_);
  timer_ = 0;
}

}  // namespace shell::gtk
