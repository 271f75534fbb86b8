#pragma once
// Helpers for tests that start tests/helpers/args_probe.exe and read back the
// arguments it received.
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "shell/platform/win32/text.h"

namespace probe {

inline std::wstring folder_of_this_exe() {
  wchar_t path[MAX_PATH];
  const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring folder(path, n);
  return folder.substr(0, folder.find_last_of(L'\\') + 1);
}

inline std::wstring path() { return folder_of_this_exe() + L"args_probe.exe"; }

// A fresh output file, named to the probe through the environment it inherits.
inline std::wstring expect_output() {
  wchar_t folder[MAX_PATH];
  GetTempPathW(MAX_PATH, folder);
  wchar_t file[MAX_PATH];
  GetTempFileNameW(folder, L"dvr", 0, file);
  DeleteFileW(file);
  SetEnvironmentVariableW(L"DOVRA_ARGS_PROBE_OUT", file);
  return file;
}

// The argument lines the probe wrote, once it has written them (a process
// start under Wine on a busy machine may take a minute).
inline std::optional<std::vector<std::string>> output(const std::wstring& file) {
  for (int waited = 0; waited < 180000; waited += 50) {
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

// The system's own text for an error number, trimmed like the leaves trim it.
inline std::string system_text(DWORD code) {
  wchar_t buffer[512] = {};
  DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, buffer, 512,
                           nullptr);
  while (n > 0 && (buffer[n - 1] == L'\n' || buffer[n - 1] == L'\r' || buffer[n - 1] == L' ')) --n;
  return shell::platform::win32::narrow(std::wstring_view(buffer, n));
}

}  // namespace probe
