/*
 * Turns a Win32 error code into an OsError with UTF-8 text, and lets wide and UTF-16 strings stand
 * in for each other without a copy. The two view functions only reinterpret the caller's
 * characters, so a view must not outlive its source; error_of uses one to pass the system's buffer
 * to the converter before freeing it.
 */
#include "win32_text.hpp"

#include "norvik/text/utf.hpp"

namespace norvik::platform::win32 {

static_assert(sizeof(wchar_t) == sizeof(char16_t), "Windows wide characters are UTF-16 code units");

std::u16string_view as_utf16(std::wstring_view text) noexcept {
  return {reinterpret_cast<const char16_t*>(text.data()), text.size()};
}

std::wstring_view as_wide(std::u16string_view text) noexcept {
  return {reinterpret_cast<const wchar_t*>(text.data()), text.size()};
}

OsError error_of(DWORD code) {
  wchar_t* buffer = nullptr;
  const DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string message;
  if (length != 0 && buffer != nullptr) {
    message = text::utf16_to_utf8_lossy(as_utf16(std::wstring_view(buffer, length)));
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' ')) {
      message.pop_back();
    }
  }
  if (buffer != nullptr) ::LocalFree(buffer);
  // Covers both a failed lookup and text that was nothing but line ends and spaces: code 12345
  // without a description reads "system error 12345".
  if (message.empty()) message = "system error " + std::to_string(code);
  return OsError{static_cast<int>(code), std::move(message)};
}

}  // namespace norvik::platform::win32
