// Writes its arguments (one per line, UTF-8) to the file that the environment
// variable DOVRA_ARGS_PROBE_OUT names; stands in for an installer or Explorer
// started by the process tests, which set the variable before starting it.
#include <windows.h>

#include <cstdio>
#include <string>

int wmain(int argc, wchar_t** argv) {
  wchar_t target[MAX_PATH];
  const DWORD n = GetEnvironmentVariableW(L"DOVRA_ARGS_PROBE_OUT", target, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return 2;
  std::string out;
  for (int i = 1; i < argc; ++i) {
    const int size = WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, nullptr, 0, nullptr, nullptr);
    std::string arg(size > 0 ? size - 1 : 0, '\0');
    if (size > 1) WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, arg.data(), size, nullptr, nullptr);
    out += arg + "\n";
  }
  // Written under another name first so a reader never sees half a file.
  const std::wstring partial = std::wstring(target) + L".part";
  FILE* f = _wfopen(partial.c_str(), L"wb");
  if (!f) return 3;
  fwrite(out.data(), 1, out.size(), f);
  fclose(f);
  return MoveFileExW(partial.c_str(), target, MOVEFILE_REPLACE_EXISTING) ? 0 : 4;
}
