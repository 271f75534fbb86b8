#pragma once
// Rolling a window up ("shading") leaves only its title bar: for the
// incoming-call pop-up, no caller and no Answer. Window managers offer it to
// any decorated window and no hint takes it away, so such a window undoes it.
#include <gtk/gtk.h>

namespace shell::gtk {

// On X: asks the window manager to unshade the window each time it maps and
// whenever it shades it while shown. Elsewhere nothing. Call once, realized.
void keep_unshaded(GtkWindow* window);

}  // namespace shell::gtk
