// Win32 streams: CreateFileW and ReadFile until the end (of the file, or of a pipe whose writer
// closed it).
#include <windows.h>

#include <string>

#include "norvik/platform/stream.hpp"
#include "system_path.hpp"
#include "win32_text.hpp"

namespace norvik::platform {
namespace {

// Collects a whole stream in memory, up to a byte limit, for standard input and named paths alike.
// Both callers bring a handle and leave its closing to themselves; a failure drops whatever was
// read before it.
OsResult<std::string> read_to_end(HANDLE handle, std::size_t limit) {
  std::string bytes;
  char piece[65536];
  for (;;) {
    DWORD got = 0;
    if (!::ReadFile(handle, piece, sizeof piece, &got, nullptr)) {
      const DWORD code = ::GetLastError();
      if (code == ERROR_BROKEN_PIPE || code == ERROR_HANDLE_EOF) return bytes;
      return std::unexpected(win32::error_of(code));
    }
    if (got == 0) return bytes;
    // The bytes held never exceed the limit, so the subtraction cannot wrap. With a limit of 100
    // and 60 held, 40 more pass and 41 fail.
    if (got > limit - bytes.size()) {
      return std::unexpected(OsError{0, "longer than " + std::to_string(limit) + " bytes"});
    }
    bytes.append(piece, got);
  }
}

}  // namespace

OsResult<std::string> read_standard_input(std::size_t limit) {
  HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
  // A process without standard input reads as empty input, not as an error.
  if (input == nullptr || input == INVALID_HANDLE_VALUE) return std::string();
  return read_to_end(input, limit);
}

OsResult<std::string> read_stream(const std::filesystem::path& path, std::size_t limit) {
  HANDLE handle = ::CreateFileW(win32::SystemPath(path).c_str(), GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return std::unexpected(win32::last_error());
  // Kept in a variable so that the handle is closed after success and failure alike.
  auto bytes = read_to_end(handle, limit);
  (void)::CloseHandle(handle);
  return bytes;
}

}  // namespace norvik::platform
