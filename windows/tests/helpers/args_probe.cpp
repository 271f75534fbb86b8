// Writes the arguments after the first (one per line, UTF-8) to the file named
// by the first; stands in for an installer started by the process tests.
#include <windows.h>

#include <cstdio>
#include <string>

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) return 2;
  std::string out;
  for (int i = 2; i < argc; ++i) {
    const int n = WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, nullptr, 0, nullptr, nullptr);
    std::string arg(n > 0 ? n - 1 : 0, '\0');
    if (n > 1) WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, arg.data(), n, nullptr, nullptr);
    out += arg + "\n";
  }
  // Written under another name first so a reader never sees half a file.
  const std::wstring target = argv[1];
  const std::wstring partial = target + L".part";
  FILE* f = _wfopen(partial.c_str(), L"wb");
  if (!f) return 3;
  fwrite(out.data(), 1, out.size(), f);
  fclose(f);
  return MoveFileExW(partial.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING) ? 0 : 4;
}
