#pragma once
// A window whose web process died: its page starts again, and a page that
// keeps killing its process gets the window's own stopped page instead, so
// nothing restarts for ever. UI thread only.
#include "shell/gtk/window_state.h"

namespace shell::gtk {

// Watches the window's web process from now on.
void recover_lost_pages(WindowState* st);

// The window's own page is back once it commits (page_restored).
void leave_stopped_page(WindowState* st);
// A new document committed in the window: one that left the stopped page
// has its own page back.
void page_committed(WindowState* st);

}  // namespace shell::gtk
