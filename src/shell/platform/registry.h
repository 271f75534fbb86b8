#pragma once
// Read-only access to the Windows registry. Other platforms answer from the
// desktop's equivalent switches where there are any.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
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

// This platform's registry leaf.
std::unique_ptr<Registry> system_registry();

}  // namespace shell::platform
