/*
 * Builds the main window around the compiled-in web application address and keeps that window tied
 * to the address's origin. create_main_window registers the "web-app" capability for the address,
 * then opens the window on the local launcher page. It passes the address to that page as a script
 * global, allows the microphone and downloads only for that origin, and sends failed loads of that
 * origin back to the launcher. Sign-in addresses are opened in the system browser only for the
 * platform origin or the web app's /desktop-login path. Deep links are turned into the web app's
 * callback page, which the main window then loads and shows.
 */
#include "web_app.h"

#include "build_settings.h"
#include "context/context.h"
#include "shell/facilities/deep_link.h"
#include "shell/core/fatal.h"

namespace dovra_derez::web_app {

namespace {

constexpr std::string_view open_sign_in_command = "open_sign_in";
constexpr std::string_view launcher_page = "desktop-launcher.html";

// Marked [[noreturn]] so callers can dereference the parsed result right after the check without a
// failure path of their own.
[[noreturn]] void invalid_setting(std::string_view setting, const std::string& error) {
  shell::fatal(std::string(setting) + " is not a valid URL: " + error);
}

shell::Url parse_platform_url() {
  auto url = shell::parse_url(platform_url());
  if (!url) invalid_setting("DOVRA_PLATFORM_URL", url.error());
  return *url;
}

}  // namespace

std::string_view web_app_url() { return build_settings::app_url(); }
std::string_view platform_url() { return build_settings::platform_url(); }

shell::Url parse_web_app_url() {
  auto url = shell::parse_url(web_app_url());
  if (!url) invalid_setting("DOVRA_APP_URL", url.error());
  return *url;
}

std::string normalised_url(const shell::Url& url) { return url.href(); }

std::string remote_url_pattern(const shell::Url& url) {
  std::string text = url.href();
  while (!text.empty() && text.back() == '/') text.pop_back();
  return text + "/*";
}

shell::acl::Capability web_app_capability(const shell::Url& web_app) {
  shell::acl::Capability capability;
  capability.identifier = "web-app";
  capability.local = true;
  capability.windows.emplace_back(main_window_label);
  capability.remote_urls.push_back(remote_url_pattern(web_app));
  // These are the permissions the main window gets, both on its local pages and on pages under the
  // web app's pattern.
  for (const char* permission :
       {"core:event:allow-listen", "core:event:allow-unlisten", "core:window:allow-request-user-attention",
        "core:app:allow-version", "notification:allow-is-permission-granted", "allow-permission-status",
        "allow-request-permission", "allow-open-permission-settings", "allow-show-notification",
        "allow-incoming-call-window", "allow-open-sign-in", "allow-check-for-update", "allow-install-update"})
    capability.permissions.emplace_back(permission);
  return capability;
}

shell::Status create_main_window(const shell::App& app) {
  shell::Url url = parse_web_app_url();
  // The capability is added before the window is created; if adding it fails, the function returns
  // and no window is made.
  if (auto ok = app.add_capability(web_app_capability(url)); !ok) return ok;

  shell::WindowDescription window;
  window.label = std::string(main_window_label);
  window.url = std::string(launcher_page);
  window.title = std::string(context::product_name);
  window.inner_size = {1200.0, 840.0};
  window.background_throttling = shell::BackgroundThrottling::disabled;
  // dump() writes the address as a quoted and escaped JSON string, which is also a valid
  // JavaScript string literal.
  window.initialization_scripts.push_back(
      {"window.__DOVRA_APP_URL__ = " + shell::Json(normalised_url(url)).dump() + ";", true});
  window.browser_arguments = std::string(browser_arguments);
  // The handler captures the parsed URL by value, so it stays valid after this function returns.
  window.permission_handler = [url](const shell::Webview& webview, shell::PermissionKind kind) {
    return grant_web_app_microphone(url, webview, kind);
  };
  // Only the web application saves files; a page or frame of another origin
  // could otherwise drop whatever it likes into the agent's folders.
  window.download_origin = normalised_url(url);
  window.load_failed_handler = [url](const std::string& failed) { return launcher_page_for_failed_load(failed, url); };
  auto created = app.create_window(std::move(window));
  if (!created) return shell::fail(created.error());
  return {};
}

void show_main_window(const shell::App& app) {
  auto window = app.get_window(main_window_label);
  // Each step's status is discarded, so a failed unminimize still goes on to show and focus the
  // window.
  if (!window) return;
  (void)window->unminimize();
  (void)window->show();
  (void)window->set_focus();
}

shell::PermissionAnswer grant_web_app_microphone(const shell::Url& web_app, const shell::Webview& webview,
                                                 shell::PermissionKind kind) {
  auto current = webview.document_url();
  // With no readable document URL the engine decides. Otherwise only a microphone request from the
  // web app's own origin is allowed, and every other kind falls back to the default.
  if (!current) return shell::PermissionAnswer::use_default;
  auto parsed = shell::parse_url(*current);
  if (!parsed) return shell::PermissionAnswer::use_default;
  if (kind == shell::PermissionKind::microphone && shell::url_origin(*parsed) == shell::url_origin(web_app))
    return shell::PermissionAnswer::allow;
  return shell::PermissionAnswer::use_default;
}

std::optional<std::string> launcher_page_for_failed_load(std::string_view failed, const shell::Url& web_app) {
  auto url = shell::parse_url(failed);
  if (!url || shell::url_origin(*url) != shell::url_origin(web_app)) return std::nullopt;
  // The failed address is passed in its normalised form as the "retry" query value of the launcher
  // page.
  return std::string(launcher_page) + "?" + shell::serialize_query_pairs({{"retry", url->href()}});
}

shell::Result<std::string> sign_in_address(std::string_view text, const shell::Url& platform,
                                           const shell::Url& web_app) {
  auto url = shell::parse_url(text);
  if (!url) return shell::fail(url.error());
  auto origin = shell::url_origin(*url);
  // Any path on the platform origin is accepted, but on the web app origin only the exact path
  // /desktop-login; the returned text is the normalised href.
  bool allowed = origin == shell::url_origin(platform) ||
                 (origin == shell::url_origin(web_app) && shell::url_path(*url) == "/desktop-login");
  if (!allowed) return shell::fail("Not a dovra.derez sign-in address");
  return url->href();
}

shell::Status open_sign_in(const shell::App& app, const std::string& url) {
  // Both settings are parsed again on each call, so an invalid compiled-in address ends the
  // process here.
  shell::Url platform = parse_platform_url();
  shell::Url web_app = parse_web_app_url();
  auto address = sign_in_address(url, platform, web_app);
  if (!address) return shell::fail(address.error());
  return app.open_url(*address);
}

std::optional<std::string> callback_page_for(std::string_view link, const shell::Url& web_app) {
  auto url = shell::parse_url(link);
  // Only links of the form <deep_link_scheme>://auth/callback qualify; anything else yields
  // nothing.
  if (!url || url->scheme() != context::deep_link_scheme || shell::url_host(*url) != "auth" ||
      shell::url_path(*url) != "/callback")
    return std::nullopt;
  // Starting from a copy of the web app URL, the path is replaced and the query and fragment are
  // cleared. The link's query pairs are then carried over, so ".../auth/callback?code=1" becomes
  // the web app origin plus "/auth/social/callback?code=1".
  shell::Url page = web_app;
  shell::set_url_path(page, "/auth/social/callback");
  shell::set_url_query(page, std::nullopt);
  shell::set_url_fragment(page, std::nullopt);
  shell::QueryPairs pairs;
  if (auto query = shell::url_query(*url)) pairs = shell::collect_query_pairs(*query);
  shell::edit_query_pairs(page, pairs, shell::EmptyQuery::keep);
  return page.href();
}

void handle_deep_link(const shell::App& app, const std::string& link) {
  auto page = callback_page_for(link, parse_web_app_url());
  if (!page) return;
  auto window = app.get_window(main_window_label);
  if (!window) {
    show_main_window(app);
    return;
  }
  (void)window->navigate(*page);
  show_main_window(app);
}

void on_deep_link_opened(const shell::App& app, const shell::Json& payload) {
  if (!payload.is_array()) return;
  std::vector<std::string> links;
  // All elements are checked before any is handled, so a bad element causes the whole payload to
  // be dropped with nothing opened.
  for (const auto& item : payload) {
    // One element that is not a URL makes the whole payload unreadable.
    if (!item.is_string() || !shell::parse_url(item.get<std::string>())) return;
    links.push_back(item.get<std::string>());
  }
  for (const auto& link : links) handle_deep_link(app, link);
}

void setup_deep_links(const shell::App& app) {
  // The listener holds only a weak reference and does nothing once the app is gone.
  app.listen(std::string(shell::deep_link::new_url_event), [weak = shell::WeakApp(app)](const shell::Json& payload) {
    if (auto app = weak.lock()) on_deep_link_opened(*app, payload);
  });
  // Links that are already current when setup runs are handled after the listener is in place.
  for (const auto& link : shell::deep_link::get_current(app)) handle_deep_link(app, link);
}

void on_second_instance(const shell::App& app, std::vector<std::string> args, std::string /*cwd*/) {
  // The working directory of the second start is not used.
  shell::deep_link::handle_cli_arguments(app, args);
  show_main_window(app);
}

void register_commands(shell::CommandTable& table) {
  table.add_in_place(std::string(open_sign_in_command), [](const shell::App& app, const shell::CommandCall& call) {
    auto url = shell::command_string_arg(call, open_sign_in_command, "url");
    // A missing or non-string "url" argument is answered with an error reply; otherwise
    // open_sign_in's status becomes the reply.
    if (!url) return shell::command_error_from_text(url.error());
    return shell::reply_result(open_sign_in(app, *url));
  });
}

}  // namespace dovra_derez::web_app
