// The permission rules over the real registry of a throwaway Wine prefix:
// values written here come back as the statuses the client reports.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "permissions_state.h"
#include "shell/platform/process.h"
#include "shell/platform/registry.h"

namespace {

namespace permissions = dovra_derez::permissions;
using shell::platform::system_registry;

// Consent key for the microphone; the NonPackaged subkey below it holds the switch for apps that
// are not packaged.
constexpr wchar_t consent_microphone[] =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\CapabilityAccessManager\\ConsentStore\\microphone";
constexpr wchar_t consent_nonpackaged[] =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\CapabilityAccessManager\\ConsentStore\\microphone\\NonPackaged";
constexpr wchar_t push_notifications[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\PushNotifications";
constexpr wchar_t this_app_notifications[] =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Notifications\\Settings\\derez.dovra.app";
constexpr wchar_t other_app_notifications[] =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Notifications\\Settings\\other.app";

// One registry value to write before a case is evaluated: hive, subkey, value name, type and raw
// bytes.
struct Write {
  HKEY hive;
  const wchar_t* subkey;
  const wchar_t* name;
  DWORD type;
  std::vector<uint8_t> data;
};

// Raw UTF-16 bytes of s, two per wchar_t, with no terminating NUL added.
std::vector<uint8_t> text(std::wstring_view s) {
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  return {p, p + s.size() * 2};
}
// Little-endian bytes, e.g. 1 gives {1, 0, 0, 0}; the same bytes are written for
// REG_DWORD_BIG_ENDIAN, so only 0 reads the same in both orders.
std::vector<uint8_t> dword(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }

// Deletes every tree the cases write to, in both hives; a tree that is not there just makes the
// call fail, which is ignored.
void clear_switches() {
  RegDeleteTreeW(HKEY_LOCAL_MACHINE, L"Software\\Microsoft\\Windows\\CurrentVersion\\CapabilityAccessManager");
  RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\CapabilityAccessManager");
  RegDeleteTreeW(HKEY_CURRENT_USER, push_notifications);
  RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Notifications");
}

// Creates the subkey if needed, then sets the value; false if either step fails.
bool apply(const Write& w) {
  HKEY key = nullptr;
  if (RegCreateKeyExW(w.hive, w.subkey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) != ERROR_SUCCESS)
    return false;
  const LONG rc = RegSetValueExW(key, w.name, 0, w.type, w.data.data(), static_cast<DWORD>(w.data.size()));
  RegCloseKey(key);
  return rc == ERROR_SUCCESS;
}

class PermissionRules : public testing::Test {
 protected:
  void SetUp() override { clear_switches(); }
  void TearDown() override { clear_switches(); }
};

TEST_F(PermissionRules, RegistrySwitchesGiveTheReportedStatuses) {
  // The cases expect a machine deny to win over a user allow, and "deny" to match in any letter
  // case, as REG_EXPAND_SZ or REG_MULTI_SZ, but not with a trailing blank, as "denied" or as a
  // number.
  const struct {
    const char* what;
    std::vector<Write> writes;
    const char* microphone;
    const char* notifications;
  } cases[] = {
      {"no switches at all", {}, "granted", "granted"},
      {"machine denies, user allows",
       {{HKEY_LOCAL_MACHINE, consent_microphone, L"Value", REG_SZ, text(L"Deny")},
        {HKEY_CURRENT_USER, consent_microphone, L"Value", REG_SZ, text(L"Allow")}},
       "denied", "granted"},
      {"user denies as REG_EXPAND_SZ",
       {{HKEY_CURRENT_USER, consent_microphone, L"Value", REG_EXPAND_SZ, text(L"DENY")}}, "denied", "granted"},
      {"unpackaged apps denied as REG_MULTI_SZ with its NULs",
       {{HKEY_CURRENT_USER, consent_nonpackaged, L"Value", REG_MULTI_SZ, text(std::wstring_view(L"deny\0\0", 6))}},
       "denied", "granted"},
      {"Value as a number", {{HKEY_CURRENT_USER, consent_microphone, L"Value", REG_DWORD, dword(0)}}, "granted",
       "granted"},
      {"deny with a blank, denied",
       {{HKEY_CURRENT_USER, consent_microphone, L"Value", REG_SZ, text(L"deny ")},
        {HKEY_CURRENT_USER, consent_nonpackaged, L"Value", REG_SZ, text(L"denied")}},
       "granted", "granted"},
      {"toasts off for the user, this app on",
       {{HKEY_CURRENT_USER, push_notifications, L"ToastEnabled", REG_DWORD, dword(0)},
        {HKEY_CURRENT_USER, this_app_notifications, L"Enabled", REG_DWORD, dword(1)}},
       "granted", "denied"},
      {"ToastEnabled as the text 0", {{HKEY_CURRENT_USER, push_notifications, L"ToastEnabled", REG_SZ, text(L"0")}},
       "granted", "granted"},
      {"ToastEnabled as a 64-bit 0",
       {{HKEY_CURRENT_USER, push_notifications, L"ToastEnabled", REG_QWORD, std::vector<uint8_t>(8, 0)}}, "granted",
       "granted"},
      {"ToastEnabled missing, this app off",
       {{HKEY_CURRENT_USER, this_app_notifications, L"Enabled", REG_DWORD, dword(0)}}, "granted", "denied"},
      {"this app off as a big-endian number",
       {{HKEY_CURRENT_USER, this_app_notifications, L"Enabled", REG_DWORD_BIG_ENDIAN, dword(0)}}, "granted",
       "denied"},
      {"only another app off (no key of this app)",
       {{HKEY_CURRENT_USER, other_app_notifications, L"Enabled", REG_DWORD, dword(0)}}, "granted", "granted"},
      {"everything on",
       {{HKEY_CURRENT_USER, push_notifications, L"ToastEnabled", REG_DWORD, dword(1)},
        {HKEY_CURRENT_USER, this_app_notifications, L"Enabled", REG_DWORD, dword(1)},
        {HKEY_CURRENT_USER, consent_microphone, L"Value", REG_SZ, text(L"Allow")}},
       "granted", "granted"},
  };
  // For notifications, only a DWORD ToastEnabled of 0 denies, not the text "0" or a 64-bit 0; this
  // app's Enabled of 0 denies even in big-endian form, while another app's key is ignored.
  const auto registry = system_registry();
  for (const auto& c : cases) {
    // Cleared again for each case so values from one case never carry into the next.
    clear_switches();
    for (const auto& w : c.writes) ASSERT_TRUE(apply(w)) << c.what;
    const auto status = permissions::read_permission_statuses(*registry, "derez.dovra.app");
    EXPECT_EQ(status.microphone, c.microphone) << c.what;
    EXPECT_EQ(status.notifications, c.notifications) << c.what;
    // check_one_permission must agree with read_permission_statuses for both kinds.
    EXPECT_EQ(permissions::check_one_permission(*registry, "microphone", "derez.dovra.app").value(),
              std::string_view(c.microphone) == "granted")
        << c.what;
    EXPECT_EQ(permissions::check_one_permission(*registry, "notifications", "derez.dovra.app").value(),
              std::string_view(c.notifications) == "granted")
        << c.what;
  }
}

// The opener is passed in, here the real settings opener. Kinds match exactly: "Notifications"
// with a capital, the empty name and unknown kinds are all refused with the same message form.
TEST_F(PermissionRules, SettingsPagesOpenThroughExplorer) {
  const auto opener = [](std::string_view uri) { return shell::platform::open_settings_uri(uri); };
  EXPECT_TRUE(permissions::open_system_settings("microphone", opener).has_value());
  EXPECT_TRUE(permissions::open_system_settings("notifications", opener).has_value());
  for (const char* kind : {"", "Notifications", "camera"}) {
    const auto result = permissions::open_system_settings(kind, opener);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), std::string("unknown permission: ") + kind);
  }
}

}  // namespace
