// Registry leaf for the GNOME desktop: there is no Windows registry here, but
// GNOME keeps switches with the same meaning in GSettings. The few keys that
// have one answer from it with the Windows value types, so the permission
// rules run unchanged; every other key is missing.
//
//   HKCU ...\PushNotifications "ToastEnabled"  <- org.gnome.desktop.notifications show-banners (REG_DWORD 1/0)
//   HKCU ...\Notifications\Settings\<id> "Enabled"
//        <- org.gnome.desktop.notifications.application enable, at
//           /org/gnome/desktop/notifications/application/<desktop id>/ (REG_DWORD 1/0)
//   HKCU ...\ConsentStore\microphone "Value"   <- org.gnome.desktop.privacy disable-microphone ("Deny"/"Allow", REG_SZ)
//
// A schema that is not installed leaves its key missing.
#include "shell/platform/registry.h"

#include <gio/gio.h>

#include <functional>
#include <string_view>
#include <utility>

namespace shell::platform {
namespace {

constexpr std::string_view push_notifications_key = "Software\\Microsoft\\Windows\\CurrentVersion\\PushNotifications";
constexpr std::string_view notification_settings_prefix =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Notifications\\Settings\\";
constexpr std::string_view microphone_consent_key =
    "Software\\Microsoft\\Windows\\CurrentVersion\\CapabilityAccessManager\\ConsentStore\\microphone";

char lower_ascii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Registry names compare without regard to letter case.
bool same_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (lower_ascii(a[i]) != lower_ascii(b[i])) return false;
  return true;
}

bool starts_with_name(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && same_name(text.substr(0, prefix.size()), prefix);
}

RegistryValue dword_value(uint32_t n) {
  return {reg_type::dword,
          {static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n >> 16),
           static_cast<uint8_t>(n >> 24)}};
}

// ASCII text as Windows stores REG_SZ: UTF-16LE with its terminating NUL.
RegistryValue text_value(std::string_view ascii) {
  RegistryValue value{reg_type::sz, {}};
  for (const char c : ascii) {
    value.data.push_back(static_cast<uint8_t>(c));
    value.data.push_back(0);
  }
  value.data.insert(value.data.end(), {0, 0});
  return value;
}

struct GObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
struct SchemaUnref {
  void operator()(GSettingsSchema* schema) const { g_settings_schema_unref(schema); }
};
using SettingsPtr = std::unique_ptr<GSettings, GObjectUnref>;
using SchemaPtr = std::unique_ptr<GSettingsSchema, SchemaUnref>;

// A value of the key, computed from one boolean setting.
struct ValueSource {
  std::string_view value_name;
  const char* setting;
  RegistryValue (*from_bool)(bool);
};

class SettingsKey final : public RegistryKey {
 public:
  SettingsKey(SchemaPtr schema, SettingsPtr settings, std::vector<ValueSource> sources)
      : schema_(std::move(schema)), settings_(std::move(settings)), sources_(std::move(sources)) {}

  std::optional<RegistryValue> read(const std::string& name) override {
    for (const auto& source : sources_) {
      if (!same_name(name, source.value_name)) continue;
      // Reading a key the schema lacks, or with another type, would abort the process.
      if (!g_settings_schema_has_key(schema_.get(), source.setting)) return std::nullopt;
      GSettingsSchemaKey* key = g_settings_schema_get_key(schema_.get(), source.setting);
      const bool is_bool = g_variant_type_equal(g_settings_schema_key_get_value_type(key), G_VARIANT_TYPE_BOOLEAN);
      g_settings_schema_key_unref(key);
      if (!is_bool) return std::nullopt;
      return source.from_bool(g_settings_get_boolean(settings_.get(), source.setting));
    }
    return std::nullopt;
  }

 private:
  SchemaPtr schema_;
  SettingsPtr settings_;
  std::vector<ValueSource> sources_;
};

// Only installed schemas: g_settings_new* aborts on a missing one. `path` is
// for relocatable schemas and must be empty for fixed ones.
std::unique_ptr<RegistryKey> settings_key(const char* schema_id, const std::string& path,
                                          std::vector<ValueSource> sources) {
  GSettingsSchemaSource* source = g_settings_schema_source_get_default();
  if (!source) return nullptr;
  SchemaPtr schema(g_settings_schema_source_lookup(source, schema_id, TRUE));
  if (!schema) return nullptr;
  const bool relocatable = g_settings_schema_get_path(schema.get()) == nullptr;
  if (relocatable != !path.empty()) return nullptr;
  SettingsPtr settings(g_settings_new_full(schema.get(), nullptr, path.empty() ? nullptr : path.c_str()));
  if (!settings) return nullptr;
  return std::make_unique<SettingsKey>(std::move(schema), std::move(settings), std::move(sources));
}

// GNOME names an application's notification settings after its desktop id,
// lowered, with every character other than a-z, 0-9 and "-" made "-" and runs
// of "-" joined: "derez.dovra.app" -> "derez-dovra-app".
std::string gnome_desktop_id(std::string_view application_id) {
  std::string id;
  for (const char raw : application_id) {
    const char c = lower_ascii(raw);
    const bool keep = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
    const char out = keep ? c : '-';
    if (out == '-' && !id.empty() && id.back() == '-') continue;
    id += out;
  }
  return id;
}

RegistryValue enabled_dword(bool on) { return dword_value(on ? 1 : 0); }
RegistryValue consent_from_disabled(bool disabled) { return text_value(disabled ? "Deny" : "Allow"); }

class GnomeRegistry final : public Registry {
 public:
  std::unique_ptr<RegistryKey> open(Hive hive, const std::string& subkey) override {
    if (hive != Hive::current_user) return nullptr;
    if (same_name(subkey, push_notifications_key))
      return settings_key("org.gnome.desktop.notifications", "", {{"ToastEnabled", "show-banners", enabled_dword}});
    if (same_name(subkey, microphone_consent_key))
      return settings_key("org.gnome.desktop.privacy", "", {{"Value", "disable-microphone", consent_from_disabled}});
    if (starts_with_name(subkey, notification_settings_prefix)) {
      const std::string_view app = std::string_view(subkey).substr(notification_settings_prefix.size());
      if (app.find('\\') != std::string_view::npos) return nullptr;  // a deeper key than an application's
      const std::string desktop_id = gnome_desktop_id(app);
      if (desktop_id.empty()) return nullptr;
      return settings_key("org.gnome.desktop.notifications.application",
                          "/org/gnome/desktop/notifications/application/" + desktop_id + "/",
                          {{"Enabled", "enable", enabled_dword}});
    }
    return nullptr;
  }
};

}  // namespace

std::unique_ptr<Registry> system_registry() { return std::make_unique<GnomeRegistry>(); }

}  // namespace shell::platform
