/*
 * A map-backed Registry for tests. set stores typed values under a hive and subkey. open logs
 * every request in order, including misses, and returns a Key holding its own copy of that
 * subkey's values, or null when nothing was ever set there. The helpers sz and dword build values
 * in little-endian byte layout.
 */
#pragma once
// An in-memory registry of typed values that records every key opened.
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/platform/registry.h"

namespace dovra_derez::permissions::testing {

using shell::platform::Hive;
using shell::platform::Registry;
using shell::platform::RegistryKey;
using shell::platform::RegistryValue;
namespace reg_type = shell::platform::reg_type;

// Each code unit is written low byte first and no terminating zero is added, so u"A" gives {0x41,
// 0x00} and an empty view gives no bytes.
inline std::vector<uint8_t> utf16le(std::u16string_view text) {
  std::vector<uint8_t> out;
  for (const char16_t u : text) {
    out.push_back(static_cast<uint8_t>(u & 0xFF));
    out.push_back(static_cast<uint8_t>(u >> 8));
  }
  return out;
}
inline RegistryValue sz(std::u16string_view text, uint32_t type = reg_type::sz) { return {type, utf16le(text)}; }
inline RegistryValue dword(uint32_t n) {
  // Low byte first, so 0x01020304 becomes {0x04, 0x03, 0x02, 0x01}.
  return {reg_type::dword, {uint8_t(n), uint8_t(n >> 8), uint8_t(n >> 16), uint8_t(n >> 24)}};
}

// Keys by hive and subkey; records every key opened, in order.
class MemoryRegistry : public Registry {
 public:
  using Values = std::map<std::string, RegistryValue>;
  std::map<std::pair<Hive, std::string>, Values> keys;
  // Filled by open in call order, whether or not the key exists.
  std::vector<std::pair<Hive, std::string>> opened;

  void set(Hive hive, std::string_view subkey, std::string name, RegistryValue value) {
    keys[{hive, std::string(subkey)}][std::move(name)] = std::move(value);
  }

  // Key takes its Values by value, so an opened key keeps the values it had at open time and later
  // set calls do not reach it.
  std::unique_ptr<RegistryKey> open(Hive hive, const std::string& subkey) override {
    opened.emplace_back(hive, subkey);
    const auto it = keys.find({hive, subkey});
    if (it == keys.end()) return nullptr;
    return std::make_unique<Key>(it->second);
  }

 private:
  class Key final : public RegistryKey {
   public:
    explicit Key(Values values) : values_(std::move(values)) {}
    std::optional<RegistryValue> read(const std::string& name) override {
      const auto it = values_.find(name);
      if (it == values_.end()) return std::nullopt;
      return it->second;
    }

   private:
    Values values_;
  };
};

}  // namespace dovra_derez::permissions::testing
