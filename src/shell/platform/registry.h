#pragma once
// Read-only access to the Windows registry. Other platforms answer from the
// desktop's equivalent switches where there are any.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace shell::platform {

enum class Hive { current_user, local_machine };

// Windows value types (REG_*), kept numeric so unknown types pass through.
namespace reg_type {
inline constexpr uint32_t none = 0;
inline constexpr uint32_t sz = 1;
inline constexpr uint32_t expand_sz = 2;
inline constexpr uint32_t binary = 3;
inline constexpr uint32_t dword = 4;
inline constexpr uint32_t dword_big_endian = 5;
inline constexpr uint32_t link = 6;
inline constexpr uint32_t multi_sz = 7;
inline constexpr uint32_t qword = 11;
}  // namespace reg_type

struct RegistryValue {
  uint32_t type = reg_type::none;
  std::vector<uint8_t> data;  // raw bytes as stored (strings are UTF-16LE)
};

class RegistryKey {
 public:
  virtual ~RegistryKey() = default;
  // Nothing when the value is missing or cannot be read. Names are UTF-8.
  virtual std::optional<RegistryValue> read(const std::string& name) = 0;
};

class Registry {
 public:
  virtual ~Registry() = default;
  // nullptr when the key cannot be opened for reading; the key closes when released.
  virtual std::unique_ptr<RegistryKey> open(Hive hive, const std::string& subkey) = 0;
};

inline RegistryValue dword_value(uint32_t n) {
  return {reg_type::dword,
          {static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n >> 16),
           static_cast<uint8_t>(n >> 24)}};
}

// ASCII text as Windows stores REG_SZ: UTF-16LE with its terminating NUL.
inline RegistryValue text_value(std::string_view ascii) {
  RegistryValue value{reg_type::sz, {}};
  for (const char c : ascii) {
    value.data.push_back(static_cast<uint8_t>(c));
    value.data.push_back(0);
  }
  value.data.insert(value.data.end(), {0, 0});
  return value;
}

// Registry text, UTF-16 code units, as UTF-8; an unpaired surrogate becomes
// U+FFFD and a NUL stays a NUL. The system's own converter does it.
std::string utf8_from_utf16(std::u16string_view units);

// Where a desktop without a registry keeps a switch that means what a
// registry value means: a boolean setting (GSettings on GNOME), read as the
// value it stands for when on and when off. A subkey ending in "\*" stands
// for one more key name, an application's identifier, which fills the "*" of
// the path in the form the desktop names applications.
struct DesktopSwitch {
  Hive hive = Hive::current_user;
  std::string subkey;
  std::string value_name;
  std::string schema;
  std::string path;  // per-application schemas only; empty otherwise
  std::string setting;
  RegistryValue when_on;
  RegistryValue when_off;
};

// This platform's registry leaf. Without a registry (Linux) it answers from
// the switches alone and every other key is missing; Windows has no use for them.
std::unique_ptr<Registry> system_registry(std::vector<DesktopSwitch> switches = {});

}  // namespace shell::platform
