// Permission rules over an in-memory registry of typed values.
#include "permissions_state.h"
#include "support/permissions_memory_registry.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <tuple>
#include <vector>

namespace {

using namespace dovra_derez::permissions;
using shell::platform::Hive;
using dovra_derez::permissions::testing::dword;
using dovra_derez::permissions::testing::MemoryRegistry;
using dovra_derez::permissions::testing::sz;
using dovra_derez::permissions::testing::utf16le;
using shell::platform::RegistryValue;
namespace reg_type = shell::platform::reg_type;

// app_id is the identifier handed to notification_status, and app_key appends it to
// notification_settings_key after a backslash. The tests use app_key both to seed the
// application's Enabled value and to predict which keys get opened.
constexpr const char* app_id = "derez.dovra.app";
const std::string app_key = std::string(notification_settings_key) + "\\" + app_id;
// Each (hive, key path) pair is compared against registry.opened. The order of the pairs in an
// expected vector is the order in which a rule must open those keys.
const std::pair<Hive, std::string> hklm_mic{Hive::local_machine, std::string(consent_store_microphone_key)};
const std::pair<Hive, std::string> hkcu_mic{Hive::current_user, std::string(consent_store_microphone_key)};
const std::pair<Hive, std::string> hkcu_mic_np{Hive::current_user,
                                               std::string(consent_store_microphone_nonpackaged_key)};
const std::pair<Hive, std::string> hkcu_push{Hive::current_user, std::string(push_notifications_key)};
const std::pair<Hive, std::string> hkcu_app{Hive::current_user, app_key};

// Only a dword of exactly four bytes gives a number, read little-endian or big-endian by its type.
// Bytes 01 02 03 04 give 0x04030201 as dword and 0x01020304 as dword_big_endian. Wrong lengths,
// qword, text and binary all give nothing.
TEST(PermissionsRegistryConversion, Numbers) {
  struct Case {
    const char* name;
    RegistryValue value;
    std::optional<uint32_t> expected;
  };
  const std::vector<Case> cases = {
      {"dword little-endian", {reg_type::dword, {0x01, 0x02, 0x03, 0x04}}, 0x04030201u},
      {"dword big-endian", {reg_type::dword_big_endian, {0x01, 0x02, 0x03, 0x04}}, 0x01020304u},
      {"dword of three bytes", {reg_type::dword, {0, 0, 0}}, std::nullopt},
      {"dword of five bytes", {reg_type::dword, {0, 0, 0, 0, 0}}, std::nullopt},
      {"big-endian of eight bytes", {reg_type::dword_big_endian, std::vector<uint8_t>(8, 0)}, std::nullopt},
      {"qword zero", {reg_type::qword, std::vector<uint8_t>(8, 0)}, std::nullopt},
      {"qword of four bytes", {reg_type::qword, {0, 0, 0, 0}}, std::nullopt},
      {"text \"0\"", sz(u"0"), std::nullopt},
      {"binary of four bytes", {reg_type::binary, {0, 0, 0, 0}}, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto got = registry_value_as_u32(c.value);
    // Presence is compared first, so a missing value fails with the case name. The values are
    // dereferenced only when both sides hold one.
    EXPECT_EQ(got.has_value(), c.expected.has_value()) << c.name;
    if (got && c.expected) {
      EXPECT_EQ(*got, *c.expected) << c.name;
    }
  }
}

TEST(PermissionsRegistryConversion, Texts) {
  // Pushing one byte after the UTF-16 text makes the data length odd. The expected "deny" shows
  // that the lone trailing byte is dropped rather than failing the conversion.
  auto with_odd_byte = sz(u"deny");
  with_odd_byte.data.push_back(0x41);
  struct Case {
    const char* name;
    RegistryValue value;
    std::optional<std::string> expected;
  };
  // Only text types convert from UTF-16LE to UTF-8. Trailing NULs are trimmed but inner NULs are
  // kept for sz. In multi_sz the remaining NULs become line feeds, so "a\0bc\0\0" trims to "a\0bc"
  // and then becomes "a\nbc". Unpaired surrogates each become U+FFFD (EF BF BD). Binary data
  // holding UTF-16 text still gives nothing.
  const std::vector<Case> cases = {
      {"sz with terminator", sz(std::u16string_view(u"Deny\0", 5)), "Deny"},
      {"sz with many trailing NULs", sz(std::u16string_view(u"x\0\0\0", 4)), "x"},
      {"sz keeps inner NUL", sz(std::u16string_view(u"a\0b\0", 4)), std::string("a\0b", 3)},
      {"expand_sz", sz(u"%TEMP%", reg_type::expand_sz), "%TEMP%"},
      {"multi_sz inner NULs become line feeds", sz(std::u16string_view(u"a\0bc\0\0", 6), reg_type::multi_sz),
       "a\nbc"},
      {"trailing odd byte ignored", with_odd_byte, "deny"},
      {"only an odd byte", {reg_type::sz, {0x41}}, ""},
      {"empty", {reg_type::sz, {}}, ""},
      {"surrogate pair", sz(u"\xD83D\xDE00"), "\xF0\x9F\x98\x80"},
      {"lone high surrogate at end", sz(u"a\xD83D"), "a\xEF\xBF\xBD"},
      {"lone low surrogate", sz(u"\xDE00z"), "\xEF\xBF\xBDz"},
      {"high surrogate before a letter", sz(u"\xD83Dz"), "\xEF\xBF\xBDz"},
      {"pair in the wrong order", sz(u"\xDE00\xD83D"), "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"two-byte and three-byte forms", sz(u"\u00e9\u20ac"), "\xC3\xA9\xE2\x82\xAC"},
      {"dword is not text", dword(0), std::nullopt},
      {"binary is not text", {reg_type::binary, utf16le(u"deny")}, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto got = registry_value_as_string(c.value);
    EXPECT_EQ(got.has_value(), c.expected.has_value()) << c.name;
    if (got && c.expected) {
      EXPECT_EQ(*got, *c.expected) << c.name;
    }
  }
}

TEST(PermissionsConsentStore, DenyTexts) {
  struct Case {
    const char* name;
    RegistryValue value;
    bool denies;
  };
  // A value denies only if, after its trailing NULs are dropped, its text is "deny" compared
  // without ASCII case. Extra characters, a different word, an empty text, a dword and a non-ASCII
  // capital all leave access open.
  const std::vector<Case> cases = {
      {"Deny", sz(u"Deny"), true},
      {"expand_sz DENY", sz(u"DENY", reg_type::expand_sz), true},
      {"multi_sz deny with its NULs", sz(std::u16string_view(u"deny\0\0", 6), reg_type::multi_sz), true},
      {"deny followed by a blank", sz(u"deny "), false},
      {"denied", sz(u"denied"), false},
      {"Allow", sz(u"Allow"), false},
      {"empty", sz(u""), false},
      {"dword", dword(0), false},
      {"non-ASCII letters are not folded", sz(u"den\u0130"), false},
  };
  for (const auto& c : cases) {
    // Each case gets a fresh registry holding a single value named "Value" under key "k", so no
    // case sees another's data.
    MemoryRegistry registry;
    registry.set(Hive::current_user, "k", "Value", c.value);
    EXPECT_EQ(consent_store_denies(registry, Hive::current_user, "k"), c.denies) << c.name;
  }
  // A Deny stored under another value name, or a key that does not exist, both count as not denied
  // rather than as errors.
  MemoryRegistry registry;
  registry.set(Hive::current_user, "k", "Other", sz(u"Deny"));
  EXPECT_FALSE(consent_store_denies(registry, Hive::current_user, "k")) << "value missing";
  EXPECT_FALSE(consent_store_denies(registry, Hive::current_user, "missing")) << "key missing";
}

TEST(PermissionsMicrophoneRule, FirstDenyWinsAndLaterKeysStayClosed) {
  using Opened = std::vector<std::pair<Hive, std::string>>;
  struct Case {
    const char* name;
    std::vector<std::tuple<std::pair<Hive, std::string>, RegistryValue>> values;
    bool denied;
    Opened opened;
  };
  // The expected opened lists show the machine consent key read first, then the user key, then the
  // user non-packaged key. Reading stops at the first Deny, so a machine Deny never opens the user
  // keys. In "user Deny over machine Allow", only hklm_mic and hkcu_mic are opened.
  const std::vector<Case> cases = {
      {"nothing present", {}, false, {hklm_mic, hkcu_mic, hkcu_mic_np}},
      {"machine Deny over user Allow", {{hklm_mic, sz(u"Deny")}, {hkcu_mic, sz(u"Allow")}}, true, {hklm_mic}},
      {"user Deny over machine Allow", {{hklm_mic, sz(u"Allow")}, {hkcu_mic, sz(u"Deny")}}, true,
       {hklm_mic, hkcu_mic}},
      {"unpackaged Deny", {{hkcu_mic, sz(u"Allow")}, {hkcu_mic_np, sz(u"deny")}}, true,
       {hklm_mic, hkcu_mic, hkcu_mic_np}},
      {"numeric Value is not a deny", {{hkcu_mic, dword(0)}}, false, {hklm_mic, hkcu_mic, hkcu_mic_np}},
  };
  for (const auto& c : cases) {
    MemoryRegistry registry;
    // Every seeded value goes under the value name "Value", which is the one consent_store_denies
    // reads.
    for (const auto& [key, value] : c.values) registry.set(key.first, key.second, "Value", value);
    EXPECT_EQ(microphone_denied(registry), c.denied) << c.name;
    EXPECT_EQ(registry.opened, c.opened) << c.name;
  }
}

TEST(PermissionsNotificationRule, GlobalSwitchThenApplicationKey) {
  using Opened = std::vector<std::pair<Hive, std::string>>;
  struct Case {
    const char* name;
    std::optional<RegistryValue> toast_enabled;
    std::optional<RegistryValue> enabled;
    std::string_view status;
    Opened opened;
  };
  RegistryValue qword_zero{reg_type::qword, std::vector<uint8_t>(8, 0)};
  // A ToastEnabled that reads as the number 0 denies at once, and the application key is never
  // opened. Otherwise the Enabled value under app_key decides, and with neither value present the
  // status is granted. Text "0" and an eight-byte qword are not numbers to registry_value_as_u32,
  // so they count as absent. A four-byte big-endian zero is a number and denies.
  const std::vector<Case> cases = {
      {"nothing present", std::nullopt, std::nullopt, status_granted, {hkcu_push, hkcu_app}},
      {"ToastEnabled 0 wins over Enabled 1", dword(0), dword(1), status_denied, {hkcu_push}},
      {"ToastEnabled missing, Enabled 0", std::nullopt, dword(0), status_denied, {hkcu_push, hkcu_app}},
      {"ToastEnabled 1, Enabled 0", dword(1), dword(0), status_denied, {hkcu_push, hkcu_app}},
      {"both 1", dword(1), dword(1), status_granted, {hkcu_push, hkcu_app}},
      {"ToastEnabled as text 0", sz(u"0"), std::nullopt, status_granted, {hkcu_push, hkcu_app}},
      {"ToastEnabled as 64-bit 0", qword_zero, std::nullopt, status_granted, {hkcu_push, hkcu_app}},
      {"big-endian zero", RegistryValue{reg_type::dword_big_endian, {0, 0, 0, 0}}, std::nullopt, status_denied,
       {hkcu_push}},
  };
  for (const auto& c : cases) {
    MemoryRegistry registry;
    // A value is written only when the case holds one, so nullopt means the value and its key are
    // both absent.
    if (c.toast_enabled) registry.set(Hive::current_user, push_notifications_key, "ToastEnabled", *c.toast_enabled);
    if (c.enabled) registry.set(Hive::current_user, app_key, "Enabled", *c.enabled);
    EXPECT_EQ(notification_status(registry, app_id), c.status) << c.name;
    EXPECT_EQ(registry.opened, c.opened) << c.name;
  }
}

TEST(PermissionsNotificationRule, IdentifierIsInsertedVerbatim) {
  MemoryRegistry registry;
  // The identifier "A b\\c" holds a blank and a backslash. The denied status shows that it was
  // joined into the key path unchanged, which makes it a nested key.
  registry.set(Hive::current_user, std::string(notification_settings_key) + "\\A b\\c", "Enabled", dword(0));
  EXPECT_EQ(notification_status(registry, "A b\\c"), status_denied);
}

TEST(PermissionsPermissionStatuses, ReadsBothInOrder) {
  MemoryRegistry empty;
  const auto nothing = read_permission_statuses(empty, app_id);
  EXPECT_EQ(nothing.microphone, status_granted);
  EXPECT_EQ(nothing.notifications, status_granted);
  // With nothing stored, both statuses are granted. All five keys are opened: the microphone keys
  // first, then the notification keys.
  EXPECT_EQ(empty.opened, (std::vector{hklm_mic, hkcu_mic, hkcu_mic_np, hkcu_push, hkcu_app}));

  MemoryRegistry registry;
  // Denials are seeded in two unrelated places, the non-packaged consent key and the application's
  // Enabled value, so each status must come from its own rule.
  registry.set(Hive::current_user, consent_store_microphone_nonpackaged_key, "Value", sz(u"Deny"));
  registry.set(Hive::current_user, app_key, "Enabled", dword(0));
  const auto both = read_permission_statuses(registry, app_id);
  EXPECT_EQ(both.microphone, status_denied);
  EXPECT_EQ(both.notifications, status_denied);
}

TEST(PermissionsCheckOnePermission, Kinds) {
  MemoryRegistry registry;
  registry.set(Hive::current_user, push_notifications_key, "ToastEnabled", dword(0));
  // For a known kind, the result holds true when granted and false when denied. Only the keys that
  // kind's rule needs are opened.
  EXPECT_EQ(check_one_permission(registry, "notifications", app_id), false);
  EXPECT_EQ(registry.opened, (std::vector{hkcu_push}));
  registry.opened.clear();
  EXPECT_EQ(check_one_permission(registry, "microphone", app_id), true);
  EXPECT_EQ(registry.opened, (std::vector{hklm_mic, hkcu_mic, hkcu_mic_np}));

  // Kind names match exactly. A capital letter, a leading blank, an empty name or an unknown kind
  // gives "unknown permission: " followed by the name, and no key is opened.
  for (const std::string kind : {"Notifications", "Microphone", "camera", "", " microphone"}) {
    registry.opened.clear();
    const auto r = check_one_permission(registry, kind, app_id);
    ASSERT_FALSE(r) << kind;
    EXPECT_EQ(r.error(), "unknown permission: " + kind);
    EXPECT_TRUE(registry.opened.empty()) << kind;
  }
}

TEST(PermissionsOpenSystemSettings, MapsKindsAndStartsNothingForOthers) {
  std::vector<std::string> started;
  // The opener records each URI instead of launching it, and returns an empty Status as success.
  const auto opener = [&](std::string_view uri) -> shell::Status {
    started.emplace_back(uri);
    return {};
  };
  EXPECT_TRUE(open_system_settings("microphone", opener));
  EXPECT_TRUE(open_system_settings("notifications", opener));
  EXPECT_EQ(started, (std::vector<std::string>{"ms-settings:privacy-microphone", "ms-settings:notifications"}));

  started.clear();
  // Unknown kinds fail before the opener is reached, which leaves started empty.
  for (const std::string kind : {"", "Notifications", "camera"}) {
    const auto r = open_system_settings(kind, opener);
    ASSERT_FALSE(r) << kind;
    EXPECT_EQ(r.error(), "unknown permission: " + kind);
  }
  EXPECT_TRUE(started.empty());

  // When the opener itself fails, its message comes back as the error unchanged.
  const auto failing = [](std::string_view) -> shell::Status { return shell::fail("No such file or directory"); };
  const auto r = open_system_settings("microphone", failing);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "No such file or directory");
}

}  // namespace
