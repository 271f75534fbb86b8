#pragma once
// UTF-8 <-> UTF-16 at the Win32 boundary, and the system's error texts.
#include <windows.h>

#include <optional>
#include <string>
#include <string_view>

namespace shell::platform::win32 {

// Nothing for text that is not valid UTF-8 or holds a NUL: Win32 would read
// such a name only up to the NUL, which names something else.
std::optional<std::wstring> widen(std::string_view utf8);

// Unpaired surrogates become U+FFFD.
std::string narrow(std::wstring_view utf16);

// The system's description of a Win32 error number, without the trailing line
// break; "error " + number when the system has none.
std::string os_error_text(DWORD code);

}  // namespace shell::platform::win32
