#pragma once
// The page bridge's transport: the scripts that carry a page's calls out of
// it, the script messages the calls arrive as, their replies, and the events
// that frames waiting for them are handed. UI thread only.
#include <cstdint>
#include <string>
#include <vector>

#include "shell/core/app.h"
#include "shell/gtk/window_state.h"

namespace shell::gtk {

// The script world the forwarder runs in, out of the page's reach.
inline constexpr const char* bridge_world = "dovra-bridge";

// Puts the bridge, the facilities' scripts (`page_scripts`) and the window's
// own into the window's pages (every frame, or the top one for a script that
// asks for it), and takes the bridge's messages.
void install_bridge(WindowState* st, const std::vector<std::string>& page_scripts, const WindowDescription& d);

// Logs the event for the window's page and answers every frame waiting for one.
void deliver_event(WindowState* st, const std::string& event, const Json& payload,
                   const std::vector<uint64_t>& listener_ids);

}  // namespace shell::gtk
