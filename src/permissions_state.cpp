/*
 * Reads notification and microphone permissions through a Registry interface and maps them to the
 * status texts "granted" and "denied", and maps each permission kind to its Settings URI. Raw
 * values are decoded here: 32-bit numbers in either byte order and UTF-16 text. A key or value
 * that is missing or of the wrong type never counts as a denial, so anything unreadable reads as
 * granted. gnome_switches gives the table that lets a platform registry answer these keys from
 * GNOME settings. Kinds other than "microphone" and "notifications" give the "unknown permission"
 * error.
 */
#include "permissions_state.h"

#include <algorithm>
#include <array>
#include <memory>
#include <utility>

#include "shell/base/ascii.h"

namespace dovra_derez::permissions {
namespace {

using shell::platform::Hive;
using shell::platform::Registry;
using shell::platform::RegistryValue;
namespace reg_type = shell::platform::reg_type;

// "Deny", "deny" and "DENY" all match.
bool is_deny(std::string_view text) { return shell::ascii_equal_ignoring_case(text, "deny"); }

}  // namespace

std::vector<shell::platform::DesktopSwitch> gnome_switches() {
  using shell::platform::dword_value;
  using shell::platform::text_value;
  // The per-application entry carries a * in both its key and its GNOME path, where
  // notification_status puts the identifier.
  return {
      {Hive::current_user, std::string(push_notifications_key), "ToastEnabled", "org.gnome.desktop.notifications", "",
       "show-banners", dword_value(1), dword_value(0)},
      {Hive::current_user, std::string(notification_settings_key) + "\\*", "Enabled",
       "org.gnome.desktop.notifications.application", "/org/gnome/desktop/notifications/application/*/", "enable",
       dword_value(1), dword_value(0)},
      {Hive::current_user, std::string(consent_store_microphone_key), "Value", "org.gnome.desktop.privacy", "",
       "disable-microphone", text_value("Deny"), text_value("Allow")},
  };
}

std::string unknown_permission_text(std::string_view kind) {
  return "unknown permission: " + std::string(kind);
}

shell::Result<uint32_t> registry_value_as_u32(const RegistryValue& value) {
  // The size check comes first, so the four indexes below stay in range; an eight-byte value fails
  // here.
  if (value.data.size() != 4) return shell::fail("registry value is not a 32-bit number");
  const auto& d = value.data;
  // Bytes 01 00 00 00 read as 1 little-endian; as big-endian the same bytes give 16777216.
  if (value.type == reg_type::dword)
    return static_cast<uint32_t>(d[0]) | (static_cast<uint32_t>(d[1]) << 8) | (static_cast<uint32_t>(d[2]) << 16) |
           (static_cast<uint32_t>(d[3]) << 24);
  if (value.type == reg_type::dword_big_endian)
    return static_cast<uint32_t>(d[3]) | (static_cast<uint32_t>(d[2]) << 8) | (static_cast<uint32_t>(d[1]) << 16) |
           (static_cast<uint32_t>(d[0]) << 24);
  return shell::fail("registry value is not a 32-bit number");
}

shell::Result<std::string> registry_value_as_string(const RegistryValue& value) {
  if (value.type != reg_type::sz && value.type != reg_type::expand_sz && value.type != reg_type::multi_sz)
    return shell::fail("registry value is not text");
  // A trailing odd byte is not part of any unit.
  std::u16string units(value.data.size() / 2, u'\0');
  // Low byte first: the bytes 44 00 make the unit 'D'.
  for (size_t i = 0; i < units.size(); ++i)
    units[i] = static_cast<char16_t>(value.data[2 * i] | (value.data[2 * i + 1] << 8));
  while (!units.empty() && units.back() == u'\0') units.pop_back();
  // Data "a\0b\0\0" is "a\0b" after trimming and becomes "a\nb".
  if (value.type == reg_type::multi_sz) std::replace(units.begin(), units.end(), u'\0', u'\n');
  return shell::platform::utf8_from_utf16(units);
}

// Returns false when the key cannot be opened, "Value" is missing or it is not text.
bool consent_store_denies(Registry& registry, Hive hive, const std::string& subkey) {
  const auto key = registry.open(hive, subkey);
  if (!key) return false;
  const auto value = key->read("Value");
  if (!value) return false;
  const auto text = registry_value_as_string(*value);
  return text && is_deny(*text);
}

// Always opens under the current user; only an exact 0 counts, so 1 or a non-number answers false.
bool registry_dword_is_zero(Registry& registry, const std::string& subkey, const std::string& name) {
  const auto key = registry.open(Hive::current_user, subkey);
  if (!key) return false;
  const auto value = key->read(name);
  if (!value) return false;
  const auto number = registry_value_as_u32(*value);
  return number && *number == 0;
}

bool microphone_denied(Registry& registry) {
  const std::array<std::pair<Hive, std::string_view>, 3> switches{{
      {Hive::local_machine, consent_store_microphone_key},
      {Hive::current_user, consent_store_microphone_key},
      {Hive::current_user, consent_store_microphone_nonpackaged_key},
  }};
  // Order matters only for what gets opened: a machine-wide deny stops before the user keys are
  // read.
  for (const auto& [hive, subkey] : switches)
    if (consent_store_denies(registry, hive, std::string(subkey))) return true;
  return false;
}

std::string_view notification_status(Registry& registry, const std::string& identifier) {
  // A global denial answers at once, without opening the per-application key.
  if (registry_dword_is_zero(registry, std::string(push_notifications_key), "ToastEnabled")) return status_denied;
  // The identifier is appended verbatim: "app.id" gives the Settings key followed by "\app.id".
  const std::string app_key = std::string(notification_settings_key) + "\\" + identifier;
  if (registry_dword_is_zero(registry, app_key, "Enabled")) return status_denied;
  // Missing keys and nonzero values both end here.
  return status_granted;
}

PermissionStatus read_permission_statuses(Registry& registry, std::string identifier) {
  PermissionStatus status;
  // Only "granted" or "denied" come from here; "unknown" is produced only by permission_status
  // when its job fails.
  status.microphone = microphone_denied(registry) ? status_denied : status_granted;
  status.notifications = notification_status(registry, identifier);
  return status;
}

shell::Result<bool> check_one_permission(Registry& registry, std::string kind, std::string identifier) {
  if (kind == kind_notifications) return notification_status(registry, identifier) == status_granted;
  if (kind == kind_microphone) return !microphone_denied(registry);
  // For example "camera"; the check is case-sensitive, so "Microphone" also lands here.
  return shell::fail(unknown_permission_text(kind));
}

std::optional<std::string_view> settings_uri_for_kind(std::string_view kind) {
  // Exact matches only; any other kind yields no URI.
  if (kind == kind_notifications) return "ms-settings:notifications";
  if (kind == kind_microphone) return "ms-settings:privacy-microphone";
  return std::nullopt;
}

shell::Status open_system_settings(std::string_view kind,
                                   const std::function<shell::Status(std::string_view uri)>& open_uri) {
  const auto uri = settings_uri_for_kind(kind);
  // The opener is never called for an unknown kind.
  if (!uri) return shell::fail(unknown_permission_text(kind));
  return open_uri(*uri);
}

}  // namespace dovra_derez::permissions
