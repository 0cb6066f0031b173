// Win32 process: GetCommandLineW (GetModuleFileNameW in its place when it is empty),
// GetEnvironmentVariableW, and the performance counter.
#include <windows.h>

#include <string>

#include "norvik/platform/process.hpp"
#include "norvik/text/utf.hpp"
#include "win32_text.hpp"

namespace norvik::platform {
namespace {

// The longest path the system returns (the \\?\ form).
constexpr DWORD longest_path = 32768;

std::wstring module_path() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD size = static_cast<DWORD>(path.size());
    const DWORD length = ::GetModuleFileNameW(nullptr, path.data(), size);
    if (length == 0) return {};
    if (length < size) {
      path.resize(length);
      return path;
    }
    if (size >= longest_path) return {};
    path.resize(size * 2);  // cut short: try again with more room
  }
}

}  // namespace

bool slash_question_asks_help() noexcept { return true; }

bool arguments_hold_wildcards() noexcept { return true; }

std::optional<std::u16string> process_command_line() {
  const wchar_t* line = ::GetCommandLineW();
  if (line != nullptr && line[0] != L'\0') return std::u16string(win32::as_utf16(line));
  // The program's own path stands in: quoted, so that a space in it makes no argument.
  std::u16string stand_in = u"\"";
  stand_in += win32::as_utf16(module_path());
  stand_in += u'"';
  return stand_in;
}

void guard_standard_streams() noexcept {
  // A missing standard handle becomes the NUL device, so writes to it go nowhere instead of
  // failing.
  const struct {
    DWORD which;
    DWORD access;
  } streams[] = {{STD_INPUT_HANDLE, GENERIC_READ},
                 {STD_OUTPUT_HANDLE, GENERIC_WRITE},
                 {STD_ERROR_HANDLE, GENERIC_WRITE}};
  for (const auto& stream : streams) {
    HANDLE handle = ::GetStdHandle(stream.which);
    if (handle != nullptr && handle != INVALID_HANDLE_VALUE) continue;
    HANDLE nul = ::CreateFileW(L"NUL", stream.access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                               OPEN_EXISTING, 0, nullptr);
    if (nul != INVALID_HANDLE_VALUE) (void)::SetStdHandle(stream.which, nul);
  }
}

std::optional<EnvironmentValue> environment_variable(std::string_view name) {
  const std::u16string wide_name = text::utf8_to_utf16(name);
  const wchar_t* terminated = win32::as_wide(wide_name).data();
  std::wstring value;
  for (;;) {
    ::SetLastError(ERROR_SUCCESS);
    const DWORD room = static_cast<DWORD>(value.size());
    const DWORD length =
        ::GetEnvironmentVariableW(terminated, value.empty() ? nullptr : value.data(), room);
    if (length == 0) {
      if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      value.clear();  // set, but empty
      break;
    }
    if (length < room) {
      value.resize(length);
      break;
    }
    value.resize(length);  // the size needed, terminating zero included
  }
  const std::u16string_view units = win32::as_utf16(value);
  if (auto strict = text::utf16_to_utf8(units)) return EnvironmentValue{std::move(*strict), true};
  return EnvironmentValue{text::utf16_to_utf8_lossy(units), false};
}

std::uint64_t monotonic_nanoseconds() noexcept {
  static const std::uint64_t frequency = [] {
    LARGE_INTEGER value;
    (void)::QueryPerformanceFrequency(&value);
    return value.QuadPart > 0 ? static_cast<std::uint64_t>(value.QuadPart) : 1u;
  }();
  LARGE_INTEGER now;
  (void)::QueryPerformanceCounter(&now);
  const auto ticks = static_cast<std::uint64_t>(now.QuadPart);
  // Whole seconds and the remainder apart, so that the multiplication cannot overflow.
  return ticks / frequency * 1'000'000'000u + ticks % frequency * 1'000'000'000u / frequency;
}

}  // namespace norvik::platform
