#pragma once
// Permission requests of a web view whose window has a handler: the handler
// answers what it can, and what it leaves to the user is asked in a small
// dialog over the window.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "shell/core/app.h"

namespace shell::gtk {

// The web view's "permission-request" signal for a window with a handler;
// returns what the signal handler returns. `document_url` is the main
// document the view has committed (empty before the first): the page that
// asked, which the question names, not the address a navigation is loading.
gboolean handle_permission_request(GtkWindow* window, WebKitWebView* view, WebKitPermissionRequest* request,
                                   const PermissionHandler& handler, const Webview& webview,
                                   const std::string& document_url);

}  // namespace shell::gtk
