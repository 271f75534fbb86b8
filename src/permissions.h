#pragma once
// The notification and permission commands the web application calls:
// "show_notification", "request_permission", "permission_status" and
// "open_permission_settings".
#include <functional>
#include <memory>
#include <string_view>

#include "permissions_state.h"
#include "shell/core/app.h"
#include "shell/core/dispatch.h"
#include "shell/platform/registry.h"
#include "shell/base/result.h"

namespace dovra_derez::permissions {

// {"microphone":…,"notifications":…} in that order; dump() gives the compact text.
shell::Json permission_status_to_json(const PermissionStatus& status);

// The platform pieces the commands stand on; tests put in their own.
struct Platform {
  // A fresh reader for each registry job.
  std::function<std::unique_ptr<shell::platform::Registry>()> registry;
  // Starts the settings program on a Settings URI without waiting for it.
  std::function<shell::Status(std::string_view settings_uri)> open_settings_uri;
};
Platform system_platform();

void register_commands(shell::CommandTable& table);
void register_commands(shell::CommandTable& table, Platform platform);

}  // namespace dovra_derez::permissions
