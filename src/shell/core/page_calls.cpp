// A page's calls: judged by access control, then routed to the shell's own
// commands, a facility's, or the system's dispatcher.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/core/acl.h"
#include "shell/core/app.h"
#include "shell/core/app_inner.h"
#include "shell/url/url.h"

namespace shell {

namespace {

// Who made a page call. The URL is parsed once here: whether it is a local
// page, and judging a remote one, both need it.
acl::Caller page_caller(PageCall& call) {
  // call.url is moved into the caller, so page_call.url must not be read after this.
  acl::Caller caller{call.window, call.webview, std::move(call.url)};
  if (auto parsed = parse_url(caller.url)) {
    // Local means exactly local_scheme with host "localhost"; a URL that fails to parse leaves
    // local and parsed_url at their defaults.
    caller.local = parsed->scheme() == local_scheme && parsed->hostname() == "localhost";
    caller.parsed_url = std::move(*parsed);
  }
  return caller;
}

// Every path answers through call.responder exactly once, either a success or a rejection naming
// the bad argument or the unknown command.
void handle_core_command(const std::shared_ptr<AppInner>& inner, const std::string& name, CommandCall& call) {
  // The payload may hold something other than Json; then args is null and arg returns nullptr for
  // every key.
  const Json* args = std::get_if<Json>(&call.payload);
  auto arg = [&](const char* key) -> const Json* {
    if (!args || !args->is_object()) return nullptr;
    auto it = args->find(key);
    return it == args->end() ? nullptr : &*it;
  };
  if (name == "plugin:event|listen") {
    const Json* event = arg("event");
    const Json* handler = arg("handler");
    // listen needs a valid event name and an unsigned listener id chosen by the page; that same id
    // is echoed back as the success value.
    if (!event || !event->is_string() || !is_valid_event_name(event->get<std::string>()))
      return call.responder(Reply::rejection("invalid args `event` for command `listen`: invalid event name"));
    if (!handler || !handler->is_number_unsigned())
      return call.responder(Reply::rejection("invalid args `handler` for command `listen`: expected a listener id"));
    add_page_listener(*inner, call.webview.label(), event->get<std::string>(), handler->get<uint64_t>());
    return call.responder(Reply::success(*handler));
  }
  if (name == "plugin:event|unlisten") {
    const Json* event = arg("event");
    const Json* id = arg("eventId");
    if (!event || !event->is_string())
      return call.responder(Reply::rejection("invalid args `event` for command `unlisten`: expected a string"));
    if (!id || !id->is_number_unsigned())
      return call.responder(Reply::rejection("invalid args `eventId` for command `unlisten`: expected a listener id"));
    // unlisten answers success even when no listener matched the event and id.
    remove_page_listener(*inner, call.webview.label(), event->get<std::string>(), id->get<uint64_t>());
    return call.responder(Reply::success(nullptr));
  }
  if (name == "plugin:app|version") return call.responder(Reply::success(inner->context.package.version.to_string()));
  if (name == "plugin:window|request_user_attention") {
    // The window is taken from the calling web view's window label, so a page can ask only for its
    // own window's attention.
    auto ok = Window(inner, call.webview.window_label()).request_user_attention();
    return call.responder(ok ? Reply::success(nullptr) : Reply::rejection(ok.error()));
  }
  call.responder(Reply::rejection("Command " + name + " not found"));
}

bool is_core_command(std::string_view name) {
  return name == "plugin:event|listen" || name == "plugin:event|unlisten" || name == "plugin:app|version" ||
         name == "plugin:window|request_user_attention";
}

}  // namespace

// Order is fixed: judge under acl_mutex, answer judge-only calls, read the payload, then route; a
// rejection at any step ends the call.
void handle_page_call(const std::shared_ptr<AppInner>& inner, PageCall page_call) {
  acl::Caller caller = page_caller(page_call);
  Result<std::vector<acl::GrantEntry>> admitted;
  {
    std::lock_guard lock(inner->acl_mutex);
    admitted = acl::judge(inner->context.acl, page_call.command, caller);
  }
  if (!admitted) return page_call.responder(Reply::rejection(admitted.error()));
  // A judge-only call is answered before the payload is read, so a payload that fails to read
  // never affects that answer.
  if (page_call.judge_only) return page_call.responder(Reply::success(nullptr));
  auto payload = page_call.read_payload();
  if (!payload) return page_call.responder(Reply::rejection(payload.error()));

  CommandCall call{page_call.command, std::move(*payload), Webview(inner, page_call.webview),
                   std::move(page_call.responder)};
  // The name is copied because the call is handed to handlers by reference, and the not-found
  // reply must not depend on what they leave in it.
  const std::string name = call.name;
  if (name.starts_with("plugin:")) {
    if (is_core_command(name)) return handle_core_command(inner, name, call);
    auto bar = name.find('|');
    if (bar != std::string::npos) {
      // The 7 skips "plugin:": "plugin:fs|read" gives facility "fs" and command "read"; a plugin
      // name without '|' goes straight to not found.
      std::string facility = name.substr(7, bar - 7);
      std::string command = name.substr(bar + 1);
      // Plugins are scanned in order; a plugin of the right name lacking the command does not stop
      // the scan, and the first match answers.
      for (auto& plugin : inner->plugins) {
        if (plugin.name != facility) continue;
        auto it = plugin.commands.find(command);
        if (it != plugin.commands.end()) return it->second(call);
      }
    }
    return call.responder(Reply::rejection("Command " + name + " not found"));
  }
  // The responder is copied before the dispatcher gets the call, so a refusal can still be sent if
  // the dispatcher declines; a missing dispatcher counts as declining.
  Responder responder = call.responder;
  bool handled = inner->dispatcher && inner->dispatcher(call);
  if (!handled) responder(Reply::rejection("Command " + name + " not found"));
}

}  // namespace shell
