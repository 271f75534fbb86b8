// The updater's installer command lines, as Windows itself reads them back.
#include <windows.h>
#include <shellapi.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "probe.h"
#include "shell/platform/process.h"
#include "shell/platform/win32/text.h"
#include "shell/updater_windows_args.h"

namespace {

namespace win32 = shell::platform::win32;

std::vector<std::string> command_line_to_argv(const std::string& line) {
  int count = 0;
  // widen's value() throws on text it cannot convert, and the parsed vector still includes the
  // program name at index 0.
  LPWSTR* parsed = CommandLineToArgvW(win32::widen(line).value().c_str(), &count);
  std::vector<std::string> out;
  for (int i = 0; i < count; ++i) out.push_back(win32::narrow(parsed[i]));
  LocalFree(parsed);
  return out;
}

// These arguments mix blanks, an empty string, quotes, trailing backslashes, backslashes before a
// quote, slash options, a URL containing '&' and non-ASCII UTF-8.
const std::vector<std::string> tricky = {
    "plain", "", "two words", "tab\there", "/flag", "--opt=/x", "say \"hi\"", "quote\"only",
    "ends\\", "C:\\Program Files\\dovra\\", "back\\\\\"quote", "\\\\server\\share", "vevezedide://auth/callback?a=1&b=2",
    "caf\xc3\xa9",
};

TEST(InstallerCommandLine, QuotedArgumentsRoundTripThroughCommandLineToArgvW) {
  std::string line = "installer.exe";
  // Each argument is quoted on its own and joined with single spaces, the way the updater builds
  // an installer line.
  for (const auto& arg : tricky) line.append(" ").append(shell::updater::quote_windows_arg(arg));
  const auto back = command_line_to_argv(line);
  ASSERT_FALSE(back.empty());
  EXPECT_EQ(std::vector<std::string>(back.begin() + 1, back.end()), tricky) << line;
}

// The probe is started through start_installer and must receive nsis_installer_args' four fixed
// switches followed by every tricky argument unchanged.
TEST(InstallerCommandLine, NsisInstallerStartedByTheShellGetsTheRelaunchArgumentsBack) {
  const std::wstring out = probe::expect_output();
  const auto started =
      shell::platform::start_installer(win32::narrow(probe::path()), shell::updater::nsis_installer_args(tricky));
  ASSERT_TRUE(started.has_value()) << started.error();
  const auto lines = probe::output(out);
  ASSERT_TRUE(lines.has_value()) << "the installer stand-in never wrote its arguments";
  std::vector<std::string> expected = {"/P", "/UPDATE", "/R", "/ARGS"};
  expected.insert(expected.end(), tricky.begin(), tricky.end());
  EXPECT_EQ(*lines, expected);
}

TEST(InstallerCommandLine, MsiexecIsTheSystemFoldersOwn) {
  const char* system_root = std::getenv("SYSTEMROOT");
  ASSERT_NE(system_root, nullptr);
  // The msiexec path is built from SYSTEMROOT and must name an existing file, not a directory.
  const std::string msiexec = shell::updater::msiexec_path(std::string(system_root));
  const DWORD attributes = GetFileAttributesW(win32::widen(msiexec).value().c_str());
  ASSERT_NE(attributes, INVALID_FILE_ATTRIBUTES) << msiexec;
  EXPECT_EQ(attributes & FILE_ATTRIBUTE_DIRECTORY, 0u) << msiexec;

  // The package path reaches msiexec as one argument even with blanks in it.
  std::string line = "\"";
  line.append(msiexec).append("\"");
  for (const auto& arg : shell::updater::msi_installer_args("C:\\Users\\A B\\Temp\\dovra update.msi", {}))
    line.append(" ").append(arg);
  const auto back = command_line_to_argv(line);
  ASSERT_GE(back.size(), 4u) << line;
  EXPECT_EQ(back[1], "/i");
  EXPECT_EQ(back[2], "C:\\Users\\A B\\Temp\\dovra update.msi");
  EXPECT_EQ(back[3], "/passive");
}

}  // namespace
