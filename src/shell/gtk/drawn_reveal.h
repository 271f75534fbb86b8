#pragma once
// A window that shows only what its page has drawn for it. A hidden WebKitGTK
// view paints nothing (its animation frames stop too); mapped again, it first
// shows the last frame it drew before it was hidden and only later what the
// page changed meanwhile. So such a window maps under an opaque cover in the
// page's background colour, lets the page draw two frames and only then takes
// the cover away. Before it unmaps, the page is drawn blank, so even a reveal
// that gives up waiting never shows an old picture.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <memory>
#include <string>

namespace shell::gtk {

// What the view shows where its page has not drawn; `rgb` is 0xRRGGBB.
void set_background_colour(WebKitWebView* view, uint32_t rgb);

class DrawnReveal : public std::enable_shared_from_this<DrawnReveal> {
 public:
  // Puts `view` into `parent`, a container in `window`, under a cover of `rgb`
  // (0xRRGGBB). `world` is the script world the waits run in, out of the
  // page's reach.
  static std::shared_ptr<DrawnReveal> attach(GtkWindow* window, GtkContainer* parent, WebKitWebView* view,
                                             uint32_t rgb, std::string world);
  ~DrawnReveal();

  void show();
  void hide();
  // Shown or on its way there; a window on its way out counts as hidden.
  bool visible() const { return phase_ == Phase::revealing || phase_ == Phase::shown; }

  // How long a reveal waits for the page before it shows a blank last frame
  // anyway, and how long a hide waits for the page to be drawn blank.
  static constexpr guint reveal_wait_ms = 1000;
  static constexpr guint blank_wait_ms = 500;
  static constexpr guint retry_ms = 100;

 private:
  enum class Phase { hidden, revealing, shown, hiding };
  DrawnReveal(GtkWindow* window, GtkContainer* parent, WebKitWebView* view, uint32_t rgb, std::string world);

  void run_in_page(const char* script, guint wait_ms);
  void page_drew(bool ok, unsigned generation);
  void retry_later();
  void waited_too_long(unsigned generation);
  void uncover();
  void unmap();
  void stop_waiting();

  GtkWindow* window_;
  WebKitWebView* view_;
  GtkWidget* cover_;
  std::string world_;
  Phase phase_ = Phase::hidden;
  // Nothing drawn yet counts as blank.
  bool last_frame_blank_ = true;
  unsigned generation_ = 0;
  guint timer_ = 0;
};

}  // namespace shell::gtk
