// Starting other programs: the installer through the Windows shell, Explorer
// with a Settings page, and the command lines they get.
#include <windows.h>
#include <shellapi.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "shell/platform/process.h"
#include "shell/platform/win32/process_start.h"
#include "shell/platform/win32/text.h"

namespace {

namespace win32 = shell::platform::win32;

std::wstring folder_of_this_exe() {
  wchar_t path[MAX_PATH];
  const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring folder(path, n);
  return folder.substr(0, folder.find_last_of(L'\\') + 1);
}

std::wstring probe_path() { return folder_of_this_exe() + L"args_probe.exe"; }

std::wstring fresh_output_file() {
  wchar_t folder[MAX_PATH];
  GetTempPathW(MAX_PATH, folder);
  wchar_t file[MAX_PATH];
  GetTempFileNameW(folder, L"dvr", 0, file);
  DeleteFileW(file);
  return file;
}

// The argument lines the probe wrote, once it has written them.
std::optional<std::vector<std::string>> probe_output(const std::wstring& file) {
  for (int waited = 0; waited < 30000; waited += 50) {
    std::ifstream in(std::filesystem::path(file), std::ios::binary);
    if (in) {
      std::vector<std::string> lines;
      for (std::string line; std::getline(in, line);) lines.push_back(line);
      in.close();
      DeleteFileW(file.c_str());
      return lines;
    }
    Sleep(50);
  }
  return std::nullopt;
}

std::string system_text(DWORD code) {
  wchar_t buffer[512] = {};
  DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, buffer, 512,
                           nullptr);
  while (n > 0 && (buffer[n - 1] == L'\n' || buffer[n - 1] == L'\r' || buffer[n - 1] == L' ')) --n;
  return win32::narrow(std::wstring_view(buffer, n));
}

TEST(StartInstaller, ShellStartsTheProgramWithArgumentsJoinedByBlanks) {
  const std::wstring out = fresh_output_file();
  std::string quoted_out = "\"";
  quoted_out.append(win32::narrow(out)).append("\"");
  const auto result = shell::platform::start_installer(
      win32::narrow(probe_path()), {quoted_out, "/P", "/UPDATE", "\"two words\"", "\"\"", "x"});
  ASSERT_TRUE(result.has_value()) << result.error();
  const auto lines = probe_output(out);
  ASSERT_TRUE(lines.has_value()) << "the started program never wrote its arguments";
  EXPECT_EQ(*lines, (std::vector<std::string>{"/P", "/UPDATE", "two words", "", "x"}));
}

TEST(StartInstaller, MissingProgramGivesTheSystemTextForFileNotFound) {
  const auto result =
      shell::platform::start_installer(win32::narrow(folder_of_this_exe() + L"no-such-installer.exe"), {"/P"});
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), system_text(ERROR_FILE_NOT_FOUND));
  EXPECT_FALSE(result.error().empty());
}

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
  for (const auto& c : fixed) EXPECT_EQ(win32::shell_execute_failure_text(c.code), c.text) << c.code;
  for (const DWORD code : {2, 3, 5, 8, 11}) {
    EXPECT_EQ(win32::shell_execute_failure_text(code), system_text(code)) << code;
    EXPECT_FALSE(system_text(code).empty()) << code;
  }
}

TEST(StartDetached, GivesTheProgramExactlyItsArgumentsAndKeepsNoHandle) {
  const std::wstring out = fresh_output_file();
  HANDLE marker = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  CloseHandle(marker);

  const auto result = win32::start_detached(probe_path(), {out, L"ms-settings:privacy-microphone"});
  ASSERT_TRUE(result.has_value()) << result.error();
  // Process and thread handles closed at once: the next handle takes the same slot.
  HANDLE after = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  EXPECT_EQ(after, marker);
  CloseHandle(after);

  const auto lines = probe_output(out);
  ASSERT_TRUE(lines.has_value());
  EXPECT_EQ(*lines, (std::vector<std::string>{"ms-settings:privacy-microphone"}));
}

TEST(StartDetached, MissingProgramGivesTheSystemText) {
  const auto result = win32::start_detached(folder_of_this_exe() + L"no-such-program.exe", {L"x"});
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), system_text(ERROR_FILE_NOT_FOUND));
}

TEST(OpenSettings, StartsExplorerOnlyForSettingsPages) {
  EXPECT_TRUE(shell::platform::open_settings_uri("ms-settings:privacy-microphone").has_value());
  EXPECT_TRUE(shell::platform::open_settings_uri("ms-settings:notifications").has_value());
  EXPECT_EQ(GetFileAttributesW(win32::explorer_path().c_str()) == INVALID_FILE_ATTRIBUTES, false)
      << win32::narrow(win32::explorer_path());

  for (const char* refused : {"", "ms-settings", "C:\\windows\\system32\\cmd.exe", "https://example.com/",
                              "ms-settings:notifications \"C:\\x.exe\"", "ms-settings:a\tb"}) {
    const auto result = shell::platform::open_settings_uri(refused);
    ASSERT_FALSE(result.has_value()) << refused;
    EXPECT_EQ(result.error(), std::string("not a Settings page address: ") + refused);
  }
}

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
  std::vector<std::wstring> back(parsed + 1, parsed + count);
  LocalFree(parsed);
  EXPECT_EQ(back, arguments) << win32::narrow(line);
}

}  // namespace
