// The registry leaf against the real registry of a throwaway Wine prefix.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "shell/platform/registry.h"

namespace {

using shell::platform::Hive;
using shell::platform::RegistryValue;
using shell::platform::system_registry;
namespace reg_type = shell::platform::reg_type;

// The narrow paths opened later spell out this same root by hand, so the two must stay in step.
constexpr wchar_t test_root[] = L"Software\\dovra-tests";

std::vector<uint8_t> bytes_of(const void* data, size_t size) {
  const auto* p = static_cast<const uint8_t*>(data);
  return {p, p + size};
}

// wchar_t is two bytes on Windows, so this yields the raw UTF-16LE bytes; a terminating NUL is
// included only when the view's length counts it.
std::vector<uint8_t> utf16_bytes(std::wstring_view text) { return bytes_of(text.data(), text.size() * 2); }

// TearDown removes the test tree from both hives after every test, so values written by one test
// never reach another.
class RegistryLeaf : public testing::Test {
 protected:
  void TearDown() override {
    RegDeleteTreeW(HKEY_CURRENT_USER, test_root);
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, test_root);
  }

  // put creates the key under test_root and stores exactly the given type and bytes; empty data is
  // passed as a null pointer with a size of zero.
  static void put(HKEY hive, const std::wstring& subkey, const std::wstring& name, DWORD type,
                  const std::vector<uint8_t>& data) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(hive, (std::wstring(test_root) + L"\\" + subkey).c_str(), 0, nullptr, 0,
                              KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    // The result is held until the key is closed, so the key is released even when the write
    // fails.
    const LONG rc = RegSetValueExW(key, name.c_str(), 0, type, data.empty() ? nullptr : data.data(),
                                   static_cast<DWORD>(data.size()));
    RegCloseKey(key);
    ASSERT_EQ(rc, ERROR_SUCCESS);
  }
};

// Each value is written with a known type and exact bytes, stored terminators included, and read
// back through the leaf; type and bytes must come back exactly as stored.
TEST_F(RegistryLeaf, HandsBackTypeAndRawBytesOfEveryKind) {
  const uint32_t dword_zero = 0;
  // The bytes are stored as listed, so the read must not reorder them for REG_DWORD_BIG_ENDIAN.
  const uint8_t big_endian_one[] = {0, 0, 0, 1};
  const uint64_t qword_zero = 0;
  std::vector<uint8_t> long_binary(70000);
  // The byte pattern is i*7 modulo 256, so a read that loses or shifts bytes while growing its
  // buffer changes the content.
  for (size_t i = 0; i < long_binary.size(); ++i) long_binary[i] = static_cast<uint8_t>(i * 7);
  const struct {
    const wchar_t* name;
    DWORD type;
    std::vector<uint8_t> data;
  } cases[] = {
      {L"sz", REG_SZ, utf16_bytes(std::wstring_view(L"deny\0", 5))},
      {L"expand", REG_EXPAND_SZ, utf16_bytes(std::wstring_view(L"DENY\0", 5))},
      {L"multi", REG_MULTI_SZ, utf16_bytes(std::wstring_view(L"deny\0\0", 6))},
      {L"dword", REG_DWORD, bytes_of(&dword_zero, 4)},
      {L"dword_be", REG_DWORD_BIG_ENDIAN, bytes_of(big_endian_one, 4)},
      {L"qword", REG_QWORD, bytes_of(&qword_zero, 8)},
      {L"empty_sz", REG_SZ, {}},
      {L"empty_binary", REG_BINARY, {}},
      // Around and well past the first buffer: the read grows it.
      {L"binary_256", REG_BINARY, std::vector<uint8_t>(long_binary.begin(), long_binary.begin() + 256)},
      {L"binary_257", REG_BINARY, std::vector<uint8_t>(long_binary.begin(), long_binary.begin() + 257)},
      {L"binary_long", REG_BINARY, long_binary},
  };
  for (const auto& c : cases) put(HKEY_CURRENT_USER, L"kinds", c.name, c.type, c.data);

  auto key = system_registry()->open(Hive::current_user, "Software\\dovra-tests\\kinds");
  ASSERT_NE(key, nullptr);
  for (const auto& c : cases) {
    const std::wstring wide(c.name);
    // The wide name is narrowed by truncating each unit to one byte, which works because every
    // case name is ASCII.
    const auto value = key->read(std::string(wide.begin(), wide.end()));
    ASSERT_TRUE(value.has_value()) << "value " << std::string(wide.begin(), wide.end());
    EXPECT_EQ(value->type, c.type);
    EXPECT_EQ(value->data, c.data) << "value " << std::string(wide.begin(), wide.end());
  }
  // The leaf's type constants must equal the Windows values, since the types read above are
  // compared against REG_* directly.
  static_assert(reg_type::qword == REG_QWORD && reg_type::multi_sz == REG_MULTI_SZ);
}

// The same subkey and value name exist in both hives with different text, so reading the wrong
// hive shows up as the wrong bytes.
TEST_F(RegistryLeaf, EachHiveAnswersForItself) {
  put(HKEY_LOCAL_MACHINE, L"same", L"Value", REG_SZ, utf16_bytes(std::wstring_view(L"machine\0", 8)));
  put(HKEY_CURRENT_USER, L"same", L"Value", REG_SZ, utf16_bytes(std::wstring_view(L"user\0", 5)));
  const auto registry = system_registry();
  auto machine = registry->open(Hive::local_machine, "Software\\dovra-tests\\same");
  auto user = registry->open(Hive::current_user, "Software\\dovra-tests\\same");
  ASSERT_NE(machine, nullptr);
  ASSERT_NE(user, nullptr);
  EXPECT_EQ(machine->read("Value")->data, utf16_bytes(std::wstring_view(L"machine\0", 8)));
  EXPECT_EQ(user->read("Value")->data, utf16_bytes(std::wstring_view(L"user\0", 5)));
}

TEST_F(RegistryLeaf, NamesAreUtf8AndNeverCutShort) {
  // The value 7 is stored as four little-endian DWORD bytes.
  put(HKEY_CURRENT_USER, L"B\u00e9n\u00e9dicte", L"Gr\u00f6\u00dfe", REG_DWORD, {7, 0, 0, 0});
  put(HKEY_CURRENT_USER, L"cut", L"a", REG_DWORD, {1, 0, 0, 0});
  const auto registry = system_registry();

  // The literal is split before "dicte" because 'd' is a hex digit and would otherwise be taken
  // into the preceding \x escape; the same applies to the "e" split below.
  auto accented = registry->open(Hive::current_user, "Software\\dovra-tests\\B\xc3\xa9n\xc3\xa9" "dicte");
  ASSERT_NE(accented, nullptr);
  ASSERT_TRUE(accented->read("Gr\xc3\xb6\xc3\x9f" "e").has_value());
  EXPECT_EQ(accented->read("Gr\xc3\xb6\xc3\x9f" "e")->data, (std::vector<uint8_t>{7, 0, 0, 0}));

  // A name with a NUL inside must not read the value named by its first part.
  auto cut = registry->open(Hive::current_user, "Software\\dovra-tests\\cut");
  ASSERT_NE(cut, nullptr);
  // The std::string carries three bytes; a read that stopped at the NUL would find the value "a"
  // written above.
  EXPECT_FALSE(cut->read(std::string("a\0b", 3)).has_value());
  // The length 26 counts the path, the NUL and the trailing "x", so the whole string reaches open
  // and must not resolve to the "cut" key.
  EXPECT_EQ(registry->open(Hive::current_user, std::string("Software\\dovra-tests\\cut\0x", 26)), nullptr);
  // Not UTF-8 at all.
  EXPECT_EQ(registry->open(Hive::current_user, "Software\\dovra-tests\\\xff"), nullptr);
  // A lone lead byte is not valid UTF-8, so the read must fail instead of looking up a mangled
  // name.
  EXPECT_FALSE(cut->read("\xc3").has_value());
}

TEST_F(RegistryLeaf, MissingKeysAndValuesGiveNothing) {
  put(HKEY_CURRENT_USER, L"present", L"there", REG_DWORD, {0, 0, 0, 0});
  const auto registry = system_registry();
  EXPECT_EQ(registry->open(Hive::current_user, "Software\\dovra-tests\\absent"), nullptr);
  // The key exists only under the current user, so opening it under the local machine hive must
  // fail.
  EXPECT_EQ(registry->open(Hive::local_machine, "Software\\dovra-tests\\present"), nullptr);
  auto key = registry->open(Hive::current_user, "Software\\dovra-tests\\present");
  ASSERT_NE(key, nullptr);
  EXPECT_FALSE(key->read("absent").has_value());
}

// Opens and reads 100 keys, then checks through handle-slot reuse that none of them is still held.
TEST_F(RegistryLeaf, ReleasesEveryKeyItOpened) {
  put(HKEY_CURRENT_USER, L"count", L"v", REG_DWORD, {1, 0, 0, 0});
  const auto registry = system_registry();
  // Warm up anything the first calls allocate once per process.
  for (const char* subkey : {"Software\\dovra-tests\\count", ""}) {
    // An empty subkey opens the hive itself, the case in which the leaf must not close the
    // predefined hive handle.
    auto key = registry->open(Hive::current_user, subkey);
    ASSERT_NE(key, nullptr);
    key->read("v");
  }
  // A leaked key keeps its handle slot, so the next handle made lands elsewhere.
  HANDLE marker = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  ASSERT_NE(marker, nullptr);
  CloseHandle(marker);
  for (int i = 0; i < 50; ++i) {
    for (const char* subkey : {"Software\\dovra-tests\\count", ""}) {
      auto key = registry->open(Hive::current_user, subkey);
      ASSERT_NE(key, nullptr);
      key->read("v");
    }
  }
  HANDLE after = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  EXPECT_EQ(after, marker);
  CloseHandle(after);

  // The hive itself stays usable after a key opened on it with an empty subkey is released.
  HKEY again = nullptr;
  // Opening through HKEY_CURRENT_USER again proves that releasing the empty-subkey key did not
  // close the hive.
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\dovra-tests\\count", 0, KEY_READ, &again), ERROR_SUCCESS);
  RegCloseKey(again);
}

// Registry text through the system's converter: unpaired surrogates become
// U+FFFD, NULs stay.
TEST(RegistryText, Utf16BecomesUtf8) {
  // Each case pairs UTF-16 units with the exact expected bytes: a valid surrogate pair becomes one
  // four-byte sequence, while a lone high or low surrogate, a high surrogate followed by a plain
  // letter, or a pair in reversed order each become their own replacement character.
  struct Case {
    std::u16string_view units;
    std::string_view utf8;
  } cases[] = {
      {u"", ""},
      {u"Deny", "Deny"},
      {u"\u00e9\u20ac", "\xC3\xA9\xE2\x82\xAC"},
      {u"\xD83D\xDE00", "\xF0\x9F\x98\x80"},
      {u"a\xD83D", "a\xEF\xBF\xBD"},
      {u"\xDE00z", "\xEF\xBF\xBDz"},
      {u"\xD83Dz", "\xEF\xBF\xBDz"},
      {u"\xDE00\xD83D", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {std::u16string_view(u"a\0b", 3), std::string_view("a\0b", 3)},
  };
  // PrintToString escapes the expected bytes, so a failure shows them in readable form.
  for (const auto& c : cases)
    EXPECT_EQ(shell::platform::utf8_from_utf16(c.units), c.utf8) << testing::PrintToString(std::string(c.utf8));
}

}  // namespace
