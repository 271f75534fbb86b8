// Starting other programs: Explorer with a Settings page, the command lines
// programs get, and the texts of the Windows shell's failures.
#include <windows.h>
#include <shellapi.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/platform/process.h"
#include "shell/platform/win32/process_start.h"
#include "shell/platform/win32/text.h"
#include "probe.h"

namespace {

namespace win32 = shell::platform::win32;

// Each ShellExecuteW failure code maps to a text: codes with a fixed sentence get it, shared
// meanings share a sentence, and any other code gets the generic "failed with code N" form,
// negative values included.
TEST(StartInstaller, ShellResultsBecomeTheirTexts) {
  const struct {
    intptr_t code;
    const char* text;
  } fixed[] = {
      {0, "the system is out of memory or resources"},
      {26, "a sharing violation occurred"},
      {27, "no application is associated with the installer"},
      {31, "no application is associated with the installer"},
      {28, "the DDE transaction failed"},
      {29, "the DDE transaction failed"},
      {30, "the DDE transaction failed"},
      {32, "the specified DLL was not found"},
      {1, "ShellExecuteW failed with code 1"},
      {4, "ShellExecuteW failed with code 4"},
      {12, "ShellExecuteW failed with code 12"},
      {25, "ShellExecuteW failed with code 25"},
      {-7, "ShellExecuteW failed with code -7"},
  };
  // The code is streamed after the assertion so a failure names which row broke.
  for (const auto& c : fixed) EXPECT_EQ(win32::shell_execute_failure_text(c.code), c.text) << c.code;
  // These codes are not in the fixed table; they take the system's own message, trimmed the same
  // way probe::system_text trims it.
  for (const DWORD code : {2, 3, 5, 8, 11}) {
    EXPECT_EQ(win32::shell_execute_failure_text(code), probe::system_text(code)) << code;
    // Guards against both sides being empty, which would make the equality above pass without
    // checking any text.
    EXPECT_FALSE(probe::system_text(code).empty()) << code;
  }
}

// Checks two things: the probe receives exactly one argument, unchanged, and start_detached leaves
// no process or thread handle open.
TEST(StartDetached, GivesTheProgramExactlyItsArgumentsAndKeepsNoHandle) {
  const std::wstring out = probe::expect_output();
  // The handle value is noted and then freed, so that its slot is the next one handed out.
  HANDLE marker = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  CloseHandle(marker);

  const auto result = win32::start_detached(probe::path(), {L"ms-settings:privacy-microphone"});
  ASSERT_TRUE(result.has_value()) << result.error();
  // Process and thread handles closed at once: the next handle takes the same slot.
  HANDLE after = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  // If start_detached had kept a process or thread handle, that handle would sit in the freed slot
  // and the new event would get a different value.
  EXPECT_EQ(after, marker);
  CloseHandle(after);

  // This waits up to three minutes for the probe to write its file, then reads and deletes it.
  const auto lines = probe::output(out);
  ASSERT_TRUE(lines.has_value());
  EXPECT_EQ(*lines, (std::vector<std::string>{"ms-settings:privacy-microphone"}));
}

TEST(StartDetached, MissingProgramGivesTheSystemText) {
  // The path is a program that does not exist next to the test binary, so process creation fails
  // with file-not-found.
  const auto result = win32::start_detached(probe::folder_of_this_exe() + L"no-such-program.exe", {L"x"});
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), probe::system_text(ERROR_FILE_NOT_FOUND));
}

// open_settings_uri accepts only "ms-settings:" page addresses and rejects everything else with
// one fixed message.
TEST(OpenSettings, StartsExplorerOnlyForSettingsPages) {
  EXPECT_TRUE(shell::platform::open_settings_uri("ms-settings:privacy-microphone").has_value());
  EXPECT_TRUE(shell::platform::open_settings_uri("ms-settings:notifications").has_value());
  // The Explorer path it resolves must name a file that really exists.
  const auto explorer = win32::explorer_path();
  ASSERT_TRUE(explorer.has_value());
  EXPECT_NE(GetFileAttributesW(explorer->c_str()), INVALID_FILE_ATTRIBUTES) << win32::narrow(*explorer);

  for (const char* refused : {"", "ms-settings", "C:\\windows\\system32\\cmd.exe", "https://example.com/",
                              "ms-settings:notifications \"C:\\x.exe\"", "ms-settings:a\tb"}) {
    // The rejected inputs are an empty string, a scheme with no colon, a program path, a web
    // address, a page followed by a quoted program, and a page containing a tab; the last two
    // would otherwise add extra arguments to Explorer's command line.
    const auto result = shell::platform::open_settings_uri(refused);
    ASSERT_FALSE(result.has_value()) << refused;
    EXPECT_EQ(result.error(), std::string("not a Settings page address: ") + refused);
  }
}

// The arguments cover an empty string, blanks, tabs, embedded quotes, trailing backslashes,
// backslashes before a quote and a lone quote; each must survive quoting by append_argument and
// parsing by the system.
TEST(CommandLine, ArgumentsRoundTripThroughCommandLineToArgvW) {
  const std::vector<std::wstring> arguments = {
      L"plain", L"", L"two words", L"tab\there", L"say \"hi\"", L"ends\\", L"C:\\Program Files\\dovra\\",
      L"back\\\\\"quote", L"\\\\server\\share", L"/P", L"--flag=\u00e9t\u00e9", L"\"",
  };
  std::wstring line = L"program.exe";
  for (const auto& argument : arguments) win32::append_argument(line, argument);

  int count = 0;
  LPWSTR* parsed = CommandLineToArgvW(line.c_str(), &count);
  ASSERT_NE(parsed, nullptr);
  // Element 0 is "program.exe", so only the elements after it are compared.
  std::vector<std::wstring> back(parsed + 1, parsed + count);
  LocalFree(parsed);
  EXPECT_EQ(back, arguments) << win32::narrow(line);
}

}  // namespace
