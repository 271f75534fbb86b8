#pragma once
// Private to the GTK backend: confining the web processes, which run the
// remote web application's code.
#include <string>

typedef struct _WebKitWebContext WebKitWebContext;

namespace shell::gtk {

// Why WebKit's web-process sandbox cannot start on this machine, or empty when
// it can. Starts bubblewrap once, the way the engine will; any thread.
std::string web_sandbox_unavailable();

// Turns the sandbox on for every web process of `context` when nothing stands
// in its way (`unavailable` empty); otherwise writes one line on stderr saying
// why and leaves it off, so the client still runs. Call before the context
// starts any web process.
void confine_web_processes(WebKitWebContext* context, const std::string& unavailable);

}  // namespace shell::gtk
