// Win32 files: CreateFileW, ReadFile, WriteFile, MoveFileExW; long paths in their extended form.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <string>

#include "norvik/platform/file.hpp"
#include "system_path.hpp"
#include "win32_text.hpp"

namespace norvik::platform {
namespace {

using win32::error_of;
using win32::last_error;
using win32::SystemPath;

HANDLE handle_of(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }
constexpr DWORD share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
constexpr std::size_t max_chunk = 1u << 30;  // ReadFile and WriteFile take a DWORD count

}  // namespace

OsResult<File> File::open_read(const std::filesystem::path& path) {
  HANDLE h = ::CreateFileW(SystemPath(path).c_str(), GENERIC_READ, share_all, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::unexpected(last_error());
  return File(reinterpret_cast<std::intptr_t>(h));
}

OsResult<File> File::create_temp_beside(const std::filesystem::path& target,
                                        std::filesystem::path& temp_path) {
  static std::atomic<unsigned> counter{0};
  const std::wstring stem = L"." + target.filename().native() + L".part-" +
                            std::to_wstring(::GetCurrentProcessId());
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::filesystem::path candidate = target;
    candidate.replace_filename(stem + L"-" + std::to_wstring(counter.fetch_add(1)));
    HANDLE h = ::CreateFileW(SystemPath(candidate).c_str(), GENERIC_WRITE, share_all, nullptr, CREATE_NEW,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
      temp_path = std::move(candidate);
      return File(reinterpret_cast<std::intptr_t>(h));
    }
    const DWORD code = ::GetLastError();
    if (code != ERROR_FILE_EXISTS && code != ERROR_ALREADY_EXISTS) return std::unexpected(error_of(code));
  }
  return std::unexpected(error_of(ERROR_FILE_EXISTS));
}

namespace {

// The offset of a synchronous ReadFile or WriteFile (which moves the handle's own file pointer
// too; nothing here uses that pointer).
OVERLAPPED at_offset(std::uint64_t offset) noexcept {
  OVERLAPPED where{};
  where.Offset = static_cast<DWORD>(offset);
  where.OffsetHigh = static_cast<DWORD>(offset >> 32);
  return where;
}

}  // namespace

OsResult<std::size_t> File::read_at(std::uint64_t offset, void* data, std::size_t size) noexcept {
  DWORD done = 0;
  OVERLAPPED where = at_offset(offset);
  if (!::ReadFile(handle_of(handle_), data, static_cast<DWORD>(std::min(size, max_chunk)), &done, &where)) {
    const DWORD code = ::GetLastError();
    if (code == ERROR_HANDLE_EOF || code == ERROR_BROKEN_PIPE) return std::size_t{0};
    return std::unexpected(error_of(code));
  }
  return std::size_t{done};
}

OsResult<std::size_t> File::write_at(std::uint64_t offset, const void* data, std::size_t size) noexcept {
  DWORD done = 0;
  OVERLAPPED where = at_offset(offset);
  if (!::WriteFile(handle_of(handle_), data, static_cast<DWORD>(std::min(size, max_chunk)), &done, &where)) {
    return std::unexpected(last_error());
  }
  return std::size_t{done};
}

OsResult<std::uint64_t> File::size() noexcept {
  LARGE_INTEGER size;
  if (!::GetFileSizeEx(handle_of(handle_), &size)) return std::unexpected(last_error());
  return static_cast<std::uint64_t>(size.QuadPart);
}

OsResult<void> File::close() noexcept {
  if (handle_ == invalid_handle) return {};
  HANDLE h = handle_of(handle_);
  handle_ = invalid_handle;
  if (!::CloseHandle(h)) return std::unexpected(last_error());
  return {};
}

OsResult<void> check_replaceable(const std::filesystem::path& path) {
  const DWORD attributes = ::GetFileAttributesW(SystemPath(path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD code = ::GetLastError();
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return {};
    return std::unexpected(error_of(code));
  }
  if (attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY)) {
    return std::unexpected(error_of(ERROR_ACCESS_DENIED));
  }
  return {};
}

OsResult<void> replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (!::MoveFileExW(SystemPath(from).c_str(), SystemPath(to).c_str(), MOVEFILE_REPLACE_EXISTING)) {
    return std::unexpected(last_error());
  }
  return {};
}

void remove_file(const std::filesystem::path& path) noexcept {
  (void)::DeleteFileW(SystemPath(path).c_str());
}

}  // namespace norvik::platform
