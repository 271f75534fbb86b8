// The installer start: its command lines with the one quoting function of
// this leaf, msiexec from the system folder, and the Windows shell starting an
// installer with the arguments intact.
#include <windows.h>
#include <shellapi.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "probe.h"
#include "shell/platform/process.h"
#include "shell/platform/win32/process_start.h"
#include "shell/platform/win32/text.h"

namespace {

namespace win32 = shell::platform::win32;
using shell::platform::InstallerKind;
using shell::platform::InstallerLaunch;

// Splits a command line with CommandLineToArgvW and converts each argument to UTF-8, so quoting
// can be checked by a round trip; the returned array is freed with LocalFree.
std::vector<std::string> command_line_to_argv(const std::wstring& line) {
  int count = 0;
  LPWSTR* parsed = CommandLineToArgvW(line.c_str(), &count);
  std::vector<std::string> out;
  for (int i = 0; i < count; ++i) out.push_back(win32::narrow(parsed[i]));
  LocalFree(parsed);
  return out;
}

// Arguments that need quoting or escaping: empty text, spaces, tabs, leading slashes, embedded
// quotes, backslashes before quotes or at the end, a URL with ? and &, and non-ASCII UTF-8; used
// by the quoting round trip and by the real installer start.
const std::vector<std::string> tricky = {
    "plain", "", "two words", "tab\there", "/flag", "--opt=/x", "say \"hi\"", "quote\"only",
    "ends\\", "C:\\Program Files\\dovra\\", "back\\\\\"quote", "\\\\server\\share", "vevezedide://auth/callback?a=1&b=2",
    "caf\xc3\xa9",
};

// Sets SYSTEMROOT for one test and puts the old value back.
class SystemRoot {
 public:
  // Saves the old value only when it fits the buffer; otherwise old_ stays empty and the
  // destructor unsets the variable. A null value unsets SYSTEMROOT.
  explicit SystemRoot(const wchar_t* value) {
    wchar_t buffer[MAX_PATH];
    DWORD n = GetEnvironmentVariableW(L"SYSTEMROOT", buffer, MAX_PATH);
    if (n > 0 && n < MAX_PATH) old_ = std::wstring(buffer, n);
    SetEnvironmentVariableW(L"SYSTEMROOT", value);
  }
  ~SystemRoot() { SetEnvironmentVariableW(L"SYSTEMROOT", old_ ? old_->c_str() : nullptr); }

 private:
  std::optional<std::wstring> old_;
};

// The real system folder, which msiexec_path is expected to fall back to when SYSTEMROOT is
// unusable.
std::wstring system_folder() {
  wchar_t buffer[MAX_PATH];
  UINT n = GetSystemDirectoryW(buffer, MAX_PATH);
  return std::wstring(buffer, n);
}

TEST(Quoting, OnlyWhereNeededAndAlwaysReadBackUnchanged) {
  const struct {
    std::wstring in, out;
  } cases[] = {
      {L"", LR"("")"},
      {L"plain", L"plain"},
      {L"two words", LR"("two words")"},
      {L"tab\there", L"\"tab\there\""},
      {L"/flag", LR"("/flag")"},  // an installer would read it as a switch
      {LR"(a"b)", LR"("a\"b")"},
      {LR"(C:\Program Files\)", LR"("C:\Program Files\\")"},  // backslashes before the closing quote doubled
      {LR"(C:\dir\)", LR"(C:\dir\)"},                       // unquoted: backslashes stay as they are
      {LR"(a\"b)", LR"("a\\\"b")"},
      {LR"(a\\b)", LR"(a\\b)"},
  };
  // Per the cases, quotes are added for empty text, whitespace, a leading slash or an embedded
  // quote; backslashes are doubled only before a quote, including the added closing one.
  for (const auto& c : cases) EXPECT_EQ(win32::quote_argument(c.in), c.out) << win32::narrow(c.in);

  std::wstring line = L"installer.exe";
  // append_argument is expected to add the separating space itself; after the program name every
  // tricky argument must come back unchanged.
  for (const auto& arg : tricky) win32::append_argument(line, *win32::widen(arg));
  const auto back = command_line_to_argv(line);
  ASSERT_FALSE(back.empty());
  EXPECT_EQ(std::vector<std::string>(back.begin() + 1, back.end()), tricky) << win32::narrow(line);
}

TEST(InstallerCommandLine, NsisPassiveUpdateWithRelaunchArguments) {
  auto line = win32::installer_command_line(
      {InstallerKind::nsis, LR"(C:\Users\A B\Temp\x\setup.exe)", {"--minimized", "vevezedide://auth/callback?x=1", ""}});
  ASSERT_TRUE(line.has_value()) << line.error();
  EXPECT_EQ(line->program, LR"(C:\Users\A B\Temp\x\setup.exe)");
  // Each relaunch argument after /ARGS is quoted by the same rules; the empty one still appears as
  // "".
  EXPECT_EQ(line->parameters, LR"(/P /UPDATE /R /ARGS --minimized "vevezedide://auth/callback?x=1" "")");
  EXPECT_EQ(win32::installer_command_line({InstallerKind::nsis, LR"(C:\x\setup.exe)", {}})->parameters,
            L"/P /UPDATE /R /ARGS");
}

TEST(InstallerCommandLine, MsiGoesToTheSystemsMsiexecWithEscapedArguments) {
  SystemRoot root(LR"(C:\windows)");
  auto line = win32::installer_command_line(
      {InstallerKind::msi, LR"(C:\Users\A B\Temp\x\setup.msi)", {"--flag", "two words", R"(say "hi")"}});
  ASSERT_TRUE(line.has_value()) << line.error();
  EXPECT_EQ(line->program, LR"(C:\windows\System32\msiexec.exe)");
  // The package path is an ordinary quoted argument, while the relaunch arguments are joined into
  // one LAUNCHAPPARGS value with each inner quote doubled, so "two words" appears as ""two
  // words"".
  EXPECT_EQ(line->parameters, LR"(/i "C:\Users\A B\Temp\x\setup.msi" /passive /promptrestart AUTOLAUNCHAPP=True )"
                              LR"(LAUNCHAPPARGS="--flag ""two words"" ""say \""hi\""""")");
  // The package path reaches msiexec as one argument.
  const auto back = command_line_to_argv(L"msiexec.exe " + line->parameters);
  ASSERT_GE(back.size(), 4u);
  EXPECT_EQ(back[1], "/i");
  EXPECT_EQ(back[2], R"(C:\Users\A B\Temp\x\setup.msi)");
  EXPECT_EQ(back[3], "/passive");
}

TEST(InstallerCommandLine, MsiexecIsNeverABareOrRelativeName) {
  const std::wstring from_os = system_folder() + L"\\msiexec.exe";
  const struct {
    const wchar_t* system_root;  // nullptr: unset
    std::wstring expected;
  } cases[] = {
      {LR"(D:\Win\)", LR"(D:\Win\System32\msiexec.exe)"},
      {nullptr, from_os},
      {L"relative\\windows", from_os},
      {L"", from_os},
  };
  // One SYSTEMROOT per lookup: an absolute value is used without doubling its trailing backslash;
  // unset, relative or empty values fall back to the system folder.
  for (const auto& c : cases) {
    SystemRoot root(c.system_root);
    const auto path = win32::msiexec_path();
    ASSERT_TRUE(path.has_value()) << path.error();
    EXPECT_EQ(*path, c.expected) << (c.system_root ? win32::narrow(c.system_root) : "unset");
  }
  {
    SystemRoot unset(nullptr);
    // With SYSTEMROOT unset, the fallback path must name an existing file, not a folder.
    const DWORD attributes = GetFileAttributesW(win32::msiexec_path()->c_str());
    ASSERT_NE(attributes, INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(attributes & FILE_ATTRIBUTE_DIRECTORY, 0u);
  }
  // A relative program path is refused before anything starts, with exactly this message.
  auto relative = shell::platform::start_installer({InstallerKind::nsis, L"setup.exe", {}});
  ASSERT_FALSE(relative.has_value());
  EXPECT_EQ(relative.error(), "the installer path is not absolute: setup.exe");
}

TEST(StartInstaller, TheShellStartsTheInstallerWithTheRelaunchArgumentsIntact) {
  const std::wstring out = probe::expect_output();
  const auto started = shell::platform::start_installer({InstallerKind::nsis, probe::path(), tricky});
  ASSERT_TRUE(started.has_value()) << started.error();
  const auto lines = probe::output(out);
  ASSERT_TRUE(lines.has_value()) << "the installer stand-in never wrote its arguments";
  // The probe records the arguments it was started with, so the installer switches followed by
  // every tricky argument must come back in order.
  std::vector<std::string> expected = {"/P", "/UPDATE", "/R", "/ARGS"};
  expected.insert(expected.end(), tricky.begin(), tricky.end());
  EXPECT_EQ(*lines, expected);
}

// A missing program is reported with the system's own text for ERROR_FILE_NOT_FOUND.
TEST(StartInstaller, AMissingInstallerGivesTheSystemText) {
  const auto result = shell::platform::start_installer(
      {InstallerKind::nsis, probe::folder_of_this_exe() + L"no-such-installer.exe", {}});
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), probe::system_text(ERROR_FILE_NOT_FOUND));
}

}  // namespace
