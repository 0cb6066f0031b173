// GetFullPathNameW for the extended form of long paths.
#include "system_path.hpp"

#include <cwchar>

#include "norvik/platform/long_path.hpp"
#include "win32_text.hpp"

namespace norvik::platform::win32 {

std::u16string full_path(std::u16string_view path) {
  const std::wstring given(as_wide(path));
  std::wstring absolute(MAX_PATH, L'\0');
  for (int attempt = 0; attempt < 3; ++attempt) {
    const DWORD length = ::GetFullPathNameW(given.c_str(), static_cast<DWORD>(absolute.size()),
                                            absolute.data(), nullptr);
    if (length == 0) return {};
    // Too small: the answer is the size needed, its ending 0 included.
    if (length >= absolute.size()) {
      absolute.assign(length, L'\0');
      continue;
    }
    absolute.resize(length);
    return std::u16string(as_utf16(absolute));
  }
  return {};
}

SystemPath::SystemPath(const wchar_t* path) : path_(path) {
  if (auto form = long_path_form(as_utf16(std::wstring_view(path)), full_path)) {
    extended_.emplace(as_wide(*form));
  }
}

}  // namespace norvik::platform::win32
