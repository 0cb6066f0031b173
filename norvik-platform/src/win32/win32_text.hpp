#pragma once
// Conversions between the Win32 API's wide strings and UTF-8, and the system's error text.
#include <windows.h>

#include <string>
#include <string_view>

#include "norvik/platform/os_error.hpp"

namespace norvik::platform::win32 {

std::u16string_view as_utf16(std::wstring_view text) noexcept;
std::wstring_view as_wide(std::u16string_view text) noexcept;

// The error `code` with the system's description in UTF-8.
OsError error_of(DWORD code);
inline OsError last_error() { return error_of(::GetLastError()); }

}  // namespace norvik::platform::win32
