#pragma once
// The shell's facilities as the start-up registers them: single instance,
// deep links, URL opener, updater and notifications. Their commands are
// reached as "plugin:<name>|<command>"; access control decides which page may
// call them.
#include <functional>
#include <string>
#include <vector>

#include "shell/core/app.h"

namespace shell {

// Called on the UI thread with a second start's arguments (program path
// first) and working folder; the second process ends after the hand-off.
Plugin single_instance_plugin(std::function<void(App&, std::vector<std::string>, std::string)> on_second_instance);

// Knows the URL schemes of the "deep-link" settings; see shell/facilities/deep_link.h.
Plugin deep_link_plugin();

// Opens addresses with the system's default handler. With interception on,
// its page script sends new-window and Ctrl/Shift link clicks to its own
// "open_url" command instead of letting the page follow them.
Plugin opener_plugin(bool intercept_link_clicks);

// Carries the "updater" settings (the update-signature key); the update
// logic itself reads them through the application context.
Plugin updater_plugin();

// Desktop notifications; its page script replaces window.Notification with
// calls to its own commands.
Plugin notification_plugin();

// The page scripts, for tests and for inspection.
const std::string& opener_link_click_script();
const std::string& notification_page_script();

}  // namespace shell
