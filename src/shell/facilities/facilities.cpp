/*
 * Builds the Plugin descriptions for the shell's facilities: names, initialisation hooks, page
 * scripts and command handlers. The opener and notification facilities pair a page script with
 * commands: the script calls "plugin:<name>|<command>" through the page bridge, and the handlers
 * here read the call's arguments, act through the App of the calling web view and answer through
 * the call's responder. Deep-link and updater act only at initialisation, recording state or
 * checking settings, and single-instance carries only its callback.
 */
#include "shell/facilities/facilities.h"

#include <utility>

#include "shell/facilities/deep_link.h"
#include "shell/core/dispatch.h"

namespace shell {
namespace {

// Runs after the bridge script, in every frame, at document start. Listens in
// the bubble phase on window so the page's own handlers run first and can
// still claim the click.
const std::string kOpenerScript = R"JS((function () {
  'use strict';
  if (window.__DOVRA_OPENER_LINKS__) return;
  Object.defineProperty(window, '__DOVRA_OPENER_LINKS__', { value: true });
  var bridge = window.__DOVRA_BRIDGE__;
  var schemes = { 'http:': true, 'https:': true, 'mailto:': true, 'tel:': true };
  function linkIn(path) {
    for (var i = 0; i < path.length; i++) {
      var el = path[i];
      if (el && el.tagName === 'A' && typeof el.href === 'string' && el.href !== '') return el;
    }
    return null;
  }
  function opensNewWindow(link) {
    var target = link.getAttribute('target');
    if (target === null) {
      var base = link.ownerDocument && link.ownerDocument.querySelector('base[target]');
      target = base ? base.getAttribute('target') : '';
    }
    return String(target).toLowerCase() === '_blank';
  }
  window.addEventListener('click', function (event) {
    if (event.button !== 0 || event.metaKey || event.altKey || event.defaultPrevented) return;
    var link = linkIn(typeof event.composedPath === 'function' ? event.composedPath() : []);
    if (!link) return;
    if (!(opensNewWindow(link) || event.ctrlKey || event.shiftKey)) return;
    var url;
    try { url = new URL(link.href); } catch (e) { return; }
    if (!schemes[url.protocol]) return;
    event.preventDefault();
    var b = bridge || window.__DOVRA_BRIDGE__;
    if (b && typeof b.invoke === 'function') {
      Promise.resolve().then(function () {
        return b.invoke('plugin:opener|open_url', { url: url.href });
      }).catch(function () {});
    }
  });
})();
)JS";

// Replaces the Web Notification API: nothing reaches the desktop except
// through the facility's commands, which access control judges.
const std::string kNotificationScript = R"JS((function () {
  'use strict';
  var bridge = window.__DOVRA_BRIDGE__;
  function invoke(command, args) {
    var b = bridge || window.__DOVRA_BRIDGE__;
    if (!b || typeof b.invoke !== 'function') return Promise.reject('page bridge unavailable');
    try { return Promise.resolve(b.invoke(command, args)); } catch (e) { return Promise.reject(e); }
  }
  var permission = 'default';
  function fromAnswer(answer) {
    return answer === 'granted' || answer === 'denied' ? answer : 'default';
  }
  function field(options, key, fallback) {
    var v = options[key];
    return v === undefined ? fallback : v;
  }
  class Notification extends EventTarget {
    constructor(title) {
      super();
      if (arguments.length < 1) {
        throw new TypeError("Failed to construct 'Notification': 1 argument required, but only 0 present.");
      }
      var options = arguments[1] == null ? {} : Object(arguments[1]);
      var body = String(field(options, 'body', ''));
      var data = {
        title: String(title), body: body, tag: String(field(options, 'tag', '')),
        icon: String(field(options, 'icon', '')), dir: String(field(options, 'dir', 'auto')),
        lang: String(field(options, 'lang', '')), silent: field(options, 'silent', null),
        requireInteraction: Boolean(field(options, 'requireInteraction', false)),
        data: field(options, 'data', null)
      };
      for (var key in data) Object.defineProperty(this, key, { value: data[key], enumerable: true });
      this.onclick = null;
      this.onshow = null;
      this.onerror = null;
      this.onclose = null;
      invoke('plugin:notification|notify', { title: data.title, body: body }).catch(function () {});
    }
    close() {}
    static get permission() { return permission; }
    static get maxActions() { return 0; }
    static requestPermission(callback) {
      return invoke('plugin:notification|request_permission', {}).then(function (answer) {
        permission = fromAnswer(answer);
        if (typeof callback === 'function') callback(permission);
        return permission;
      });
    }
  }
  Object.defineProperty(window, 'Notification', {
    value: Notification, writable: true, configurable: true, enumerable: false
  });
  // Asked once the document is parsed: at document start the bridge's
  // transport may not be listening yet.
  function query() {
    invoke('plugin:notification|is_permission_granted', {}).then(function (granted) {
      permission = granted === true ? 'granted' : granted === false ? 'denied' : 'default';
    }, function () {});
  }
  if (document.readyState === 'loading') {
    document.addEventListener('DOMContentLoaded', query, { once: true });
  } else {
    query();
  }
})();
)JS";

// Each name both registers its handler and names the command in argument errors.
constexpr std::string_view open_url_name = "open_url";
constexpr std::string_view notify_name = "notify";

App app_of(const CommandCall& call) { return call.webview.app(); }

void open_url_command(CommandCall& call) {
  auto url = command_string_arg(call, open_url_name, "url");
  // When the "url" argument cannot be read, its error goes back as a rejection and nothing is
  // opened.
  if (!url) return call.responder(Reply::rejection(url.error()));
  call.responder(reply_result(app_of(call).open_url(*url)));
}

std::string permission_text(bool granted) { return granted ? "granted" : "denied"; }

void is_permission_granted_command(CommandCall& call) {
  // Answers with the bare boolean; the page script maps true to 'granted', false to 'denied' and
  // anything else to 'default'.
  call.responder(Reply::success(app_of(call).is_notification_permission_granted()));
}

// Reports the state only: the desktop has no prompt to show.
void request_permission_command(CommandCall& call) {
  // Answers with text rather than a boolean, because the page script's requestPermission passes
  // the answer through fromAnswer, which keeps only 'granted' or 'denied'; this handler never
  // yields 'default'.
  call.responder(Reply::success(permission_text(app_of(call).is_notification_permission_granted())));
}

void notify_command(CommandCall& call) {
  auto title = command_string_arg(call, notify_name, "title");
  if (!title) return call.responder(Reply::rejection(title.error()));
  // "body" may be absent, and then an empty body is shown; only a body that cannot be read is
  // rejected.
  auto body = command_optional_string_arg(call, notify_name, "body");
  if (!body) return call.responder(Reply::rejection(body.error()));
  // Only title and body reach the desktop; the page script also sends only these two, keeping tag,
  // icon and the other options on the page's object.
  call.responder(reply_result(app_of(call).show_notification(Notification{*title, body->value_or("")})));
}

Status check_updater_settings(const App& app) {
  const auto* settings = app.config().plugin_config("updater");
  // Absent settings are accepted, so the facility may be registered with no "updater" entry at
  // all.
  if (!settings) return {};
  if (!settings->is_object()) return fail("invalid \"updater\" facility settings: expected an object");
  auto key = settings->find("pubkey");
  // A missing "pubkey" passes; only one that is present and not a string fails.
  if (key != settings->end() && !key->is_string()) {
    return fail("invalid \"updater\" facility settings: \"pubkey\" must be a string");
  }
  return {};
}

}  // namespace

const std::string& opener_link_click_script() { return kOpenerScript; }
const std::string& notification_page_script() { return kNotificationScript; }

// The plugin has no initialisation, commands or page scripts: it carries only the callback.
Plugin single_instance_plugin(std::function<void(App&, std::vector<std::string>, std::string)> on_second_instance) {
  Plugin plugin;
  plugin.name = "single-instance";
  plugin.on_second_instance = std::move(on_second_instance);
  return plugin;
}

Plugin deep_link_plugin() {
  Plugin plugin;
  plugin.name = "deep-link";
  // The state the facility records is keyed by the App passed here.
  plugin.initialize = [](App& app) { return deep_link::initialize(app); };
  return plugin;
}

// The click script acts only on primary-button clicks without Meta or Alt that the page has not
// already prevented, on a link that opens a new window or is Ctrl- or Shift-clicked, and only for
// http, https, mailto and tel; it then prevents the default and calls open_url on a later
// microtask, ignoring any failure.
Plugin opener_plugin(bool intercept_link_clicks) {
  Plugin plugin;
  plugin.name = "opener";
  // The click script is added only when interception is on; the open_url command is registered
  // either way, so a page can still call it directly.
  if (intercept_link_clicks) plugin.page_scripts.push_back(kOpenerScript);
  plugin.commands[std::string(open_url_name)] = open_url_command;
  return plugin;
}

Plugin updater_plugin() {
  Plugin plugin;
  plugin.name = "updater";
  plugin.initialize = [](App& app) { return check_updater_settings(app); };
  return plugin;
}

Plugin notification_plugin() {
  Plugin plugin;
  plugin.name = "notification";
  // Installed unconditionally: the script replaces window.Notification, requires at least the
  // title argument, makes the options read-only own properties, and caches the permission, which
  // starts at 'default' and is refreshed once the document is parsed and after each
  // requestPermission.
  plugin.page_scripts.push_back(kNotificationScript);
  plugin.commands["is_permission_granted"] = is_permission_granted_command;
  plugin.commands["request_permission"] = request_permission_command;
  plugin.commands[std::string(notify_name)] = notify_command;
  return plugin;
}

}  // namespace shell
