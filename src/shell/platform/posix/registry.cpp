// Registry leaf for the GNOME desktop: there is no Windows registry here. The
// keys the caller describes as desktop switches answer from GSettings with the
// Windows values they stand for; every other key is missing, and so is a key
// whose schema is not installed.
#include "shell/platform/registry.h"

#include <gio/gio.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

#include <algorithm>
#include <optional>
#include <string_view>
#include <utility>

#include "shell/base/ascii.h"

namespace shell::platform {
namespace {

// Registry names compare without regard to letter case.
bool same_name(std::string_view a, std::string_view b) { return ascii_equal_ignoring_case(a, b); }

struct GObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
struct SchemaUnref {
  void operator()(GSettingsSchema* schema) const { g_settings_schema_unref(schema); }
};
using SettingsPtr = std::unique_ptr<GSettings, GObjectUnref>;
using SchemaPtr = std::unique_ptr<GSettingsSchema, SchemaUnref>;

// One value of an opened key: a boolean setting and what it reads as.
struct Source {
  std::string value_name;
  SchemaPtr schema;
  SettingsPtr settings;
  std::string setting;
  RegistryValue when_on;
  RegistryValue when_off;
};

class SettingsKey final : public RegistryKey {
 public:
  explicit SettingsKey(std::vector<Source> sources) : sources_(std::move(sources)) {}

  std::optional<RegistryValue> read(const std::string& name) override {
    for (const auto& source : sources_) {
      if (!same_name(name, source.value_name)) continue;
      const char* setting = source.setting.c_str();
      // Reading a key the schema lacks, or with another type, would abort the process.
      if (!g_settings_schema_has_key(source.schema.get(), setting)) return std::nullopt;
      GSettingsSchemaKey* key = g_settings_schema_get_key(source.schema.get(), setting);
      const bool is_bool = g_variant_type_equal(g_settings_schema_key_get_value_type(key), G_VARIANT_TYPE_BOOLEAN);
      g_settings_schema_key_unref(key);
      if (!is_bool) return std::nullopt;
      return g_settings_get_boolean(source.settings.get(), setting) ? source.when_on : source.when_off;
    }
    return std::nullopt;
  }

 private:
  std::vector<Source> sources_;
};

// Only installed schemas: g_settings_new* aborts on a missing one. `path` is
// for relocatable schemas and must be empty for fixed ones.
std::optional<std::pair<SchemaPtr, SettingsPtr>> open_settings(const std::string& schema_id, const std::string& path) {
  GSettingsSchemaSource* source = g_settings_schema_source_get_default();
  if (!source) return std::nullopt;
  SchemaPtr schema(g_settings_schema_source_lookup(source, schema_id.c_str(), TRUE));
  if (!schema) return std::nullopt;
  const bool relocatable = g_settings_schema_get_path(schema.get()) == nullptr;
  if (relocatable != !path.empty()) return std::nullopt;
  SettingsPtr settings(g_settings_new_full(schema.get(), nullptr, path.empty() ? nullptr : path.c_str()));
  if (!settings) return std::nullopt;
  return std::pair{std::move(schema), std::move(settings)};
}

// GNOME names an application's settings after its desktop id, lowered, with
// every character other than a-z, 0-9 and "-" made "-" and runs of "-"
// joined: "derez.dovra.app" -> "derez-dovra-app".
std::string gnome_desktop_id(std::string_view application_id) {
  std::string id;
  for (const char raw : application_id) {
    const char c = ascii_lower(raw);
    const bool keep = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
    const char out = keep ? c : '-';
    if (out == '-' && !id.empty() && id.back() == '-') continue;
    id += out;
  }
  return id;
}

// The settings path of a switch for this subkey: its own path for an exact
// subkey, the application's for a "\*" one; nothing when the subkey is not its.
std::optional<std::string> path_for(const DesktopSwitch& entry, std::string_view subkey) {
  std::string_view pattern = entry.subkey;
  if (!pattern.ends_with("\\*")) {
    if (!same_name(subkey, pattern)) return std::nullopt;
    return entry.path;
  }
  const std::string_view prefix = pattern.substr(0, pattern.size() - 1);  // with its "\"
  if (!ascii_starts_with_ignoring_case(subkey, prefix)) return std::nullopt;
  const std::string_view application = subkey.substr(prefix.size());
  if (application.find('\\') != std::string_view::npos) return std::nullopt;  // a deeper key than an application's
  const std::string desktop_id = gnome_desktop_id(application);
  const auto star = entry.path.find('*');
  if (desktop_id.empty() || star == std::string::npos) return std::nullopt;
  std::string path = entry.path;
  path.replace(star, 1, desktop_id);
  return path;
}

class GnomeRegistry final : public Registry {
 public:
  explicit GnomeRegistry(std::vector<DesktopSwitch> switches) : switches_(std::move(switches)) {}

  std::unique_ptr<RegistryKey> open(Hive hive, const std::string& subkey) override {
    std::vector<Source> sources;
    for (const auto& entry : switches_) {
      if (entry.hive != hive) continue;
      const auto path = path_for(entry, subkey);
      if (!path) continue;
      auto opened = open_settings(entry.schema, *path);
      if (!opened) continue;
      sources.push_back(Source{entry.value_name, std::move(opened->first), std::move(opened->second), entry.setting,
                               entry.when_on, entry.when_off});
    }
    if (sources.empty()) return nullptr;
    return std::make_unique<SettingsKey>(std::move(sources));
  }

 private:
  std::vector<DesktopSwitch> switches_;
};

}  // namespace

std::unique_ptr<Registry> system_registry(std::vector<DesktopSwitch> switches) {
  return std::make_unique<GnomeRegistry>(std::move(switches));
}

std::string utf8_from_utf16(std::u16string_view units) {
  // ICU counts in int32_t: long text goes in pieces, never splitting a surrogate pair.
  constexpr size_t piece = size_t{1} << 24;
  std::string out;
  while (!units.empty()) {
    size_t n = std::min(units.size(), piece);
    if (n < units.size() && U16_IS_LEAD(units[n - 1])) --n;
    int32_t length = 0;
    UErrorCode status = U_ZERO_ERROR;
    u_strToUTF8WithSub(nullptr, 0, &length, units.data(), static_cast<int32_t>(n), 0xFFFD, nullptr, &status);
    const size_t at = out.size();
    out.resize(at + static_cast<size_t>(length));
    status = U_ZERO_ERROR;
    u_strToUTF8WithSub(out.data() + at, length, &length, units.data(), static_cast<int32_t>(n), 0xFFFD, nullptr,
                       &status);
    units.remove_prefix(n);
  }
  return out;
}

}  // namespace shell::platform
