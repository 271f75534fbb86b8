// Registry leaf: read-only keys in the native view of this 64-bit process.
#include "shell/platform/registry.h"

#include <windows.h>

#include <algorithm>

#include "shell/platform/win32/text.h"

namespace shell::platform {
namespace {

static_assert(KEY_READ == 0x20019);

// Values change between the size query and the read; a few rounds settle it.
constexpr int max_read_rounds = 8;
constexpr DWORD first_buffer_size = 256;

class Win32RegistryKey final : public RegistryKey {
 public:
  Win32RegistryKey(HKEY key, HKEY hive) : key_(key), hive_(hive) {}
  ~Win32RegistryKey() override {
    // An empty subkey can hand back the predefined hive itself, which is never ours to close.
    if (key_ != hive_) RegCloseKey(key_);
  }
  Win32RegistryKey(const Win32RegistryKey&) = delete;
  Win32RegistryKey& operator=(const Win32RegistryKey&) = delete;

  std::optional<RegistryValue> read(const std::string& name) override {
    const auto wide_name = win32::widen(name);
    if (!wide_name) return std::nullopt;
    std::vector<uint8_t> buffer(first_buffer_size);
    for (int round = 0; round < max_read_rounds; ++round) {
      DWORD type = REG_NONE;
      DWORD size = static_cast<DWORD>(buffer.size());
      const LONG rc = RegQueryValueExW(key_, wide_name->c_str(), nullptr, &type, buffer.data(), &size);
      if (rc == ERROR_SUCCESS) {
        buffer.resize(size);
        return RegistryValue{static_cast<uint32_t>(type), std::move(buffer)};
      }
      if (rc != ERROR_MORE_DATA) return std::nullopt;
      buffer.resize(std::max<size_t>(size, buffer.size() * 2));
    }
    return std::nullopt;
  }

 private:
  HKEY key_;
  HKEY hive_;
};

class Win32Registry final : public Registry {
 public:
  std::unique_ptr<RegistryKey> open(Hive hive, const std::string& subkey) override {
    const HKEY root = hive == Hive::local_machine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
    const auto wide_subkey = win32::widen(subkey);
    if (!wide_subkey) return nullptr;
    HKEY key = nullptr;
    if (RegOpenKeyExW(root, wide_subkey->c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS || !key) return nullptr;
    return std::make_unique<Win32RegistryKey>(key, root);
  }
};

}  // namespace

std::unique_ptr<Registry> system_registry(std::vector<DesktopSwitch>) { return std::make_unique<Win32Registry>(); }

std::string utf8_from_utf16(std::u16string_view units) {
  return win32::narrow(std::wstring(units.begin(), units.end()));
}

}  // namespace shell::platform
