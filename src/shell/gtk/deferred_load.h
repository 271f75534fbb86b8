#pragma once
// Windows whose page waits for the first window's: a hidden window may load
// only once the first window has loaded a remote page, or has stayed on a
// local one (the web application unreachable, say) for a while, or once it is
// shown. UI thread only.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <vector>

#include "shell/core/app.h"
#include "shell/gtk/window_state.h"

namespace shell::gtk {

class DeferredLoads {
 public:
  using Windows = std::vector<std::unique_ptr<WindowState>>;
  // `windows` (the first one first) must outlive this.
  explicit DeferredLoads(const Windows& windows) : windows_(windows) {}
  DeferredLoads(const DeferredLoads&) = delete;
  DeferredLoads& operator=(const DeferredLoads&) = delete;
  ~DeferredLoads() { cancel_timer(); }

  // Whether the window just made (and already among the windows) waits with
  // its start page for the first window's; false when it loads now.
  bool defer(WindowState* st, const WindowDescription& d);
  // Each load event of any window's page.
  void page_load(WindowState* st, WebKitLoadEvent event);
  // Loads the window's waiting page now, if it has one.
  static void load_now(WindowState* st);

 private:
  void load_all();
  void cancel_timer();
  void arm_timer();
  bool any_deferred() const;
  static gboolean on_timer(gpointer data);

  const Windows& windows_;
  guint timer_ = 0;
  bool first_window_remote_ = false;
};

}  // namespace shell::gtk
