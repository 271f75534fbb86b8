/*
 * Handles four permission and notification commands. show_notification and
 * open_permission_settings do their work inside the handler; request_permission and
 * permission_status move the registry reads onto the blocking pool and answer from a completion
 * callback. The last three handlers share one Platform, held by a shared pointer captured in each
 * table entry; it supplies a fresh registry reader per job and the settings opener. A missing or
 * mistyped argument is answered as a command error before any work starts.
 */
#include "permissions.h"

#include <string>
#include <utility>

#include "shell/platform/process.h"
#include "shell/core/runtime.h"

namespace dovra_derez::permissions {
namespace {

// Each name is both the table key and the command name passed to the argument readers for their
// error text.
constexpr std::string_view show_notification_name = "show_notification";
constexpr std::string_view request_permission_name = "request_permission";
constexpr std::string_view permission_status_name = "permission_status";
constexpr std::string_view open_permission_settings_name = "open_permission_settings";

void show_notification(const shell::App& app, const shell::CommandCall& call) {
  auto title = shell::command_string_arg(call, show_notification_name, "title");
  // Each argument failure answers once and returns, so the responder is called exactly once per
  // call.
  if (!title) return call.responder(shell::command_error_from_text(title.error()));
  auto body = shell::command_string_arg(call, show_notification_name, "body");
  if (!body) return call.responder(shell::command_error_from_text(body.error()));
  // Read so that a tag of the wrong type is refused; it has no further use.
  auto tag = shell::command_optional_string_arg(call, show_notification_name, "tag");
  if (!tag) return call.responder(shell::command_error_from_text(tag.error()));
  // Only title and body reach the notification; a failed show becomes the error reply.
  call.responder(shell::reply_result(app.show_notification(shell::Notification{std::move(*title), std::move(*body)})));
}

// The registry read blocks, so it runs on the blocking pool; the worker is
// free until the result comes back.
void request_permission(const Platform& platform, const shell::App& app, const shell::CommandCall& call) {
  auto kind = shell::command_string_arg(call, request_permission_name, "kind");
  if (!kind) return call.responder(shell::command_error_from_text(kind.error()));
  // The captures copy the reader factory, the kind and the identifier, so the job needs nothing
  // from the call or app once the handler has returned.
  std::function<shell::Result<bool>()> job = [open_registry = platform.registry, kind = std::move(*kind),
                                              identifier = app.config().identifier] {
    // The reader is opened on the pool thread, one per job.
    auto registry = open_registry();
    return check_one_permission(*registry, kind, identifier);
  };
  // The outer result is the pool's own failure, the inner one the check's; both become command
  // errors. For kind "camera" the inner one is "unknown permission: camera".
  shell::runtime::spawn_blocking<shell::Result<bool>>(
      std::move(job), [responder = call.responder](shell::Result<shell::Result<bool>> outcome) {
        if (!outcome) return responder(shell::command_error_from_text(outcome.error()));
        if (!*outcome) return responder(shell::command_error_from_text(outcome->error()));
        responder(shell::Reply::success(**outcome));
      });
}

void permission_status(const Platform& platform, const shell::App& app, const shell::CommandCall& call) {
  std::function<PermissionStatus()> job = [open_registry = platform.registry, identifier = app.config().identifier] {
    auto registry = open_registry();
    return read_permission_statuses(*registry, identifier);
  };
  shell::runtime::spawn_blocking<PermissionStatus>(
      std::move(job), [responder = call.responder](shell::Result<PermissionStatus> outcome) {
        // Unlike request_permission, a failed job still answers success, with both statuses
        // "unknown".
        const PermissionStatus status = outcome ? *outcome : PermissionStatus{status_unknown, status_unknown};
        // For example {"microphone":"granted","notifications":"denied"}.
        responder(shell::Reply::success(permission_status_to_json(status)));
      });
}

// Registered in place below, so it answers with its return value on the calling thread.
shell::Reply open_permission_settings(const Platform& platform, const shell::CommandCall& call) {
  auto kind = shell::command_string_arg(call, open_permission_settings_name, "kind");
  if (!kind) return shell::command_error_from_text(kind.error());
  // An unknown kind fails before the opener is called.
  return shell::reply_result(open_system_settings(*kind, platform.open_settings_uri));
}

}  // namespace

// The views are copied into strings, so the JSON owns its texts.
shell::Json permission_status_to_json(const PermissionStatus& status) {
  shell::Json json = shell::Json::object();
  json["microphone"] = std::string(status.microphone);
  json["notifications"] = std::string(status.notifications);
  return json;
}

// Each call of the registry factory opens a new system registry over the GNOME switch table.
Platform system_platform() {
  return Platform{
      [] { return shell::platform::system_registry(gnome_switches()); },
      [](std::string_view uri) { return shell::platform::open_settings_uri(uri); },
  };
}

// The production overload; tests call the other one with their own Platform.
void register_commands(shell::CommandTable& table) { register_commands(table, system_platform()); }

void register_commands(shell::CommandTable& table, Platform platform) {
  // One const Platform shared by the three handlers that capture it; it lives as long as the last
  // of them.
  auto shared = std::make_shared<const Platform>(std::move(platform));
  // show_notification needs no platform, so it captures nothing.
  table.add_task(std::string(show_notification_name),
                 [](shell::App app, shell::CommandCall call) { show_notification(app, call); });
  table.add_task(std::string(request_permission_name),
                 [shared](shell::App app, shell::CommandCall call) { request_permission(*shared, app, call); });
  table.add_task(std::string(permission_status_name),
                 [shared](shell::App app, shell::CommandCall call) { permission_status(*shared, app, call); });
  // The other three are tasks that answer through the responder; this one returns its reply
  // directly.
  table.add_in_place(std::string(open_permission_settings_name), [shared](const shell::App&, const shell::CommandCall& call) {
    return open_permission_settings(*shared, call);
  });
}

}  // namespace dovra_derez::permissions
