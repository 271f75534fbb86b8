#pragma once
#include <string_view>

#include "shell/core/assets.h"
#include "shell/core/context.h"

namespace dovra_derez::context {

// The name the client shows for itself: window title, tray tooltip, user agent.
inline constexpr std::string_view product_name = "dovra.derez";

// The application identifier: the single-instance name on the session bus,
// the data folder's name.
inline constexpr std::string_view identifier = "derez.dovra.app";

// The URL scheme the deep-link facility is configured with.
inline constexpr std::string_view deep_link_scheme = "vevezedide";

// Assembles everything the client knows about itself. A compiled-in value
// that does not parse is a programming error: it throws, and start-up ends.
shell::Context build_app_context(shell::Assets assets);

}  // namespace dovra_derez::context
