/*
 * Converts text between UTF-8 and UTF-16 for Win32 calls and renders system error numbers as UTF-8
 * text. Both conversions ask the API for the output length first and then convert into a buffer of
 * exactly that size.
 */
#include "shell/platform/win32/text.h"

#include <limits>

namespace shell::platform::win32 {

std::optional<std::wstring> widen(std::string_view utf8) {
  if (utf8.empty()) return std::wstring();
  if (utf8.find('\0') != std::string_view::npos) return std::nullopt;
  // The Win32 conversion takes its input length as an int.
  if (utf8.size() > static_cast<size_t>(std::numeric_limits<int>::max())) return std::nullopt;
  const int in = static_cast<int>(utf8.size());
  // MB_ERR_INVALID_CHARS makes invalid UTF-8 return 0, which becomes nothing rather than replaced
  // characters.
  const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), in, nullptr, 0);
  if (n <= 0) return std::nullopt;
  std::wstring out(static_cast<size_t>(n), L'\0');
  // A second result differing from the measured length is treated as failure.
  if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), in, out.data(), n) != n) return std::nullopt;
  return out;
}

std::string narrow(std::wstring_view utf16) {
  if (utf16.empty()) return {};
  const int in = static_cast<int>(utf16.size());
  // Without WC_ERR_INVALID_CHARS lone surrogates are replaced, not refused.
  const int n = WideCharToMultiByte(CP_UTF8, 0, utf16.data(), in, nullptr, 0, nullptr, nullptr);
  // A failed conversion yields empty text.
  if (n <= 0) return {};
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, utf16.data(), in, out.data(), n, nullptr, nullptr);
  return out;
}

std::string os_error_text(DWORD code) {
  wchar_t* buffer = nullptr;
  // The system allocates the message buffer and writes its address through the pointer passed,
  // which is why its address is cast and it is freed with LocalFree.
  const DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
      0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring text = n > 0 && buffer ? std::wstring(buffer, n) : std::wstring();
  if (buffer) LocalFree(buffer);
  while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ')) text.pop_back();
  // Codes the system has no text for, e.g. 12345, give "error 12345".
  if (text.empty()) return "error " + std::to_string(code);
  return narrow(text);
}

}  // namespace shell::platform::win32
