#pragma once
// Notification and microphone permission state as Windows stores it in the
// registry (read only), and the Settings page of each permission.
// Pure over the registry leaf so the same rules run on every platform.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/platform/registry.h"
#include "shell/base/result.h"

namespace dovra_derez::permissions {

inline constexpr std::string_view kind_microphone = "microphone";
inline constexpr std::string_view kind_notifications = "notifications";

inline constexpr std::string_view status_granted = "granted";
inline constexpr std::string_view status_denied = "denied";
inline constexpr std::string_view status_unknown = "unknown";

// Two fixed status texts; owns no memory.
struct PermissionStatus {
  std::string_view microphone;
  std::string_view notifications;
};

inline constexpr std::string_view consent_store_microphone_key =
    "Software\\Microsoft\\Windows\\CurrentVersion\\CapabilityAccessManager\\ConsentStore\\microphone";
inline constexpr std::string_view consent_store_microphone_nonpackaged_key =
    "Software\\Microsoft\\Windows\\CurrentVersion\\CapabilityAccessManager\\ConsentStore\\microphone\\NonPackaged";
inline constexpr std::string_view push_notifications_key =
    "Software\\Microsoft\\Windows\\CurrentVersion\\PushNotifications";
inline constexpr std::string_view notification_settings_key =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Notifications\\Settings";

// Where GNOME keeps switches that mean what the registry values above mean.
std::vector<shell::platform::DesktopSwitch> gnome_switches();

// "unknown permission: " + kind
std::string unknown_permission_text(std::string_view kind);

// REG_DWORD (little-endian) or REG_DWORD_BIG_ENDIAN with exactly four bytes.
shell::Result<uint32_t> registry_value_as_u32(const shell::platform::RegistryValue& value);
// REG_SZ, REG_EXPAND_SZ, REG_MULTI_SZ as UTF-8: UTF-16LE with a trailing odd
// byte ignored and unpaired surrogates as U+FFFD, trailing NULs removed, and
// for REG_MULTI_SZ the remaining NULs as line feeds.
shell::Result<std::string> registry_value_as_string(const shell::platform::RegistryValue& value);

// "Value" under hive\subkey reads as text equal to "deny" (ASCII case folded).
// Every failure answers false.
bool consent_store_denies(shell::platform::Registry& registry, shell::platform::Hive hive,
                          const std::string& subkey);
// The value under HKCU\subkey is a 32-bit number equal to 0. Every failure answers false.
bool registry_dword_is_zero(shell::platform::Registry& registry, const std::string& subkey, const std::string& name);

// Machine, user and user's unpackaged-applications switches; the first deny
// wins and the keys after it are not opened.
bool microphone_denied(shell::platform::Registry& registry);
// The user's global switch first; the per-application key (identifier
// verbatim) only when the global one does not deny.
std::string_view notification_status(shell::platform::Registry& registry, const std::string& identifier);

PermissionStatus read_permission_statuses(shell::platform::Registry& registry, std::string identifier);
// Whether the kind's permission is not denied; "unknown permission: " + kind
// for any other kind, with nothing opened.
shell::Result<bool> check_one_permission(shell::platform::Registry& registry, std::string kind,
                                         std::string identifier);

// "ms-settings:notifications" / "ms-settings:privacy-microphone"; nothing for other kinds.
std::optional<std::string_view> settings_uri_for_kind(std::string_view kind);
// Hands the kind's Settings URI to `open_uri` (the platform's opener, which
// does not wait for the program it starts). Other kinds fail before anything starts.
shell::Status open_system_settings(std::string_view kind,
                                   const std::function<shell::Status(std::string_view uri)>& open_uri);

}  // namespace dovra_derez::permissions
