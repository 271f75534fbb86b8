#pragma once
// The main window and the rules that tie it to the remote web application:
// the web-app URL, the microphone grant, show_main_window, sign-in through
// the system browser, deep links and the second start.
#include <string>
#include <string_view>
#include <vector>

#include "shell/core/app.h"
#include "shell/core/dispatch.h"
#include "shell/url/url.h"

namespace dovra_derez::web_app {

inline constexpr std::string_view main_window_label = "main";

// Both windows hand these switches to the web-view runtime in place of its defaults.
inline constexpr std::string_view browser_arguments =
    "--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection,CalculateNativeWinOcclusion "
    "--autoplay-policy=no-user-gesture-required --disable-background-timer-throttling "
    "--disable-renderer-backgrounding --disable-backgrounding-occluded-windows";

// Fixed when the client is built (DOVRA_APP_URL).
std::string_view web_app_url();
// The maker's platform address, where sign-in pages live (DOVRA_PLATFORM_URL).
std::string_view platform_url();

// Parses a compiled-in address; a value that does not parse stops the process
// with "<setting> is not a valid URL".
shell::Url parse_web_app_url();

std::string normalised_url(const shell::Url& url);
std::string remote_url_pattern(const shell::Url& url);

// The runtime capability "web-app" that the main window gets: its local pages
// and the web application's pages under `web_app`.
shell::acl::Capability web_app_capability(const shell::Url& web_app);

shell::Status create_main_window(const shell::App& app);
void show_main_window(const shell::App& app);
shell::PermissionAnswer grant_web_app_microphone(const shell::Url& web_app, const shell::Webview& webview,
                                                 shell::PermissionKind kind);

// A page of the web application's origin that failed to load goes to the
// launcher page, which shows its offline state and retries that address;
// other addresses keep the engine's error text.
std::optional<std::string> launcher_page_for_failed_load(std::string_view failed, const shell::Url& web_app);

shell::Status open_sign_in(const shell::App& app, const std::string& url);
// The sign-in rule alone: the normalised address to open, or the rejection text.
shell::Result<std::string> sign_in_address(std::string_view url, const shell::Url& platform, const shell::Url& web_app);

void setup_deep_links(const shell::App& app);
void on_deep_link_opened(const shell::App& app, const shell::Json& payload);
void handle_deep_link(const shell::App& app, const std::string& url);
// The web application's callback page for a sign-in link, or nothing when the
// link is not one.
std::optional<std::string> callback_page_for(std::string_view link, const shell::Url& web_app);
void on_second_instance(const shell::App& app, std::vector<std::string> args, std::string cwd);

void register_commands(shell::CommandTable& table);

}  // namespace dovra_derez::web_app
