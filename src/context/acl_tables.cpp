#include "context/acl_tables.h"

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace dovra_derez::context {
namespace {

using shell::acl::GrantEntry;
using shell::acl::Manifest;
using shell::acl::Permission;
using shell::acl::PermissionSet;
using shell::acl::Tables;

// The application's own commands; each gets an allow- and a deny- permission.
constexpr const char* app_commands[] = {
    "check_for_update",     "current_incoming_call",    "incoming_call_action",
    "incoming_call_window", "install_update",           "open_permission_settings",
    "open_sign_in",         "permission_status",        "request_permission",
    "show_notification",
};

std::string permission_suffix(std::string command) {
  for (auto& c : command)
    if (c == '_') c = '-';
  return command;
}

void add_pair(Manifest& manifest, const std::string& command) {
  std::string suffix = permission_suffix(command);
  Permission allow, deny;
  allow.identifier = "allow-" + suffix;
  allow.allowed_commands = {command};
  deny.identifier = "deny-" + suffix;
  deny.denied_commands = {command};
  manifest.permissions[allow.identifier] = std::move(allow);
  manifest.permissions[deny.identifier] = std::move(deny);
}

Manifest app_manifest() {
  Manifest manifest;
  for (const char* command : app_commands) add_pair(manifest, command);
  return manifest;
}

// A facility manifest: the page commands the facility really has, and the
// ones of them a capability gets by naming the facility's "default" set.
Manifest facility(std::vector<std::string> commands, std::vector<std::string> defaults) {
  Manifest manifest;
  for (const auto& command : commands) add_pair(manifest, command);
  manifest.default_set = PermissionSet{.identifier = "default", .description = "", .permissions = std::move(defaults)};
  return manifest;
}

}  // namespace

Tables build_acl_tables() {
  Tables tables;
  auto& m = tables.manifests;
  m["__app-acl__"] = app_manifest();

  // The shell's facilities. Only those with page commands have permissions;
  // the rest keep an empty default set so "<name>:default" still resolves.
  m["core"] = facility({}, {"core:path:default", "core:event:default", "core:window:default", "core:webview:default",
                            "core:app:default", "core:image:default", "core:resources:default", "core:menu:default",
                            "core:tray:default"});
  m["core:app"] = facility({"version"}, {"allow-version"});
  m["core:event"] = facility({"listen", "unlisten"}, {"allow-listen", "allow-unlisten"});
  m["core:image"] = facility({}, {});
  m["core:menu"] = facility({}, {});
  m["core:path"] = facility({}, {});
  m["core:resources"] = facility({}, {});
  m["core:tray"] = facility({}, {});
  m["core:webview"] = facility({}, {});
  m["core:window"] = facility({"request_user_attention"}, {"allow-request-user-attention"});
  m["deep-link"] = facility({}, {});
  // Notifications reach the desktop only through the application's own
  // command; the page-level ones are not granted by default.
  m["notification"] = facility({"is_permission_granted", "notify", "request_permission"}, {"allow-is-permission-granted"});
  // Opening an address from a page is never granted by default.
  m["opener"] = facility({"open_url"}, {});
  m["updater"] = facility({}, {});

  // The pop-up page's static grants: its own local page in window "incoming-call" only.
  auto window = shell::acl::Glob::compile("incoming-call");
  if (!window) throw std::logic_error("access-control tables: " + window.error());
  GrantEntry entry;
  entry.windows = {*window};
  entry.context.kind = shell::acl::Context::Kind::local;
  for (const char* command : {"current_incoming_call", "incoming_call_action", "plugin:event|listen",
                              "plugin:event|unlisten", "plugin:notification|is_permission_granted"})
    tables.allowed_commands[command].push_back(entry);

  tables.app_commands_judged = true;
  return tables;
}

}  // namespace dovra_derez::context
