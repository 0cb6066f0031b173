// Win32 folders: FindFirstFileW/FindNextFileW, the attributes of what a path leads to,
// SHGetKnownFolderPath, CreateDirectoryW, and small files replaced through MoveFileExW; long paths
// in their extended form.
#include <windows.h>
#include <ntsecapi.h>
#include <shlobj.h>

#include <cstdint>
#include <cwchar>
#include <iterator>
#include <string>
#include <string_view>

#include "norvik/platform/folders.hpp"
#include "norvik/platform/long_path.hpp"
#include "norvik/platform/path_text.hpp"
#include "system_path.hpp"
#include "win32_text.hpp"

namespace norvik::platform {
namespace {

using win32::error_of;
using win32::last_error;
using win32::SystemPath;

// Names tried for a temporary file before giving up (each one taken already), and the longest
// temporary path.
constexpr unsigned temporary_attempts = 16;
constexpr std::size_t temporary_capacity = 4096;

// FindNextFileW failing this many times in a row ends the listing: retrying the same position
// would most likely fail for ever.
constexpr int listing_attempts = 3;

// {3EB685DB-65F9-4CF6-A03A-E3EF65729F3D} and {F1B32785-6FBA-4FCF-9D55-7B8E7F157091}.
constexpr GUID roaming_app_data = {
    0x3EB685DB, 0x65F9, 0x4CF6, {0xA0, 0x3A, 0xE3, 0xEF, 0x65, 0x72, 0x9F, 0x3D}};
constexpr GUID local_app_data = {
    0xF1B32785, 0x6FBA, 0x4FCF, {0x9D, 0x55, 0x7B, 0x8E, 0x7F, 0x15, 0x70, 0x91}};

class FindHandle {
 public:
  explicit FindHandle(HANDLE handle) noexcept : handle_(handle) {}
  FindHandle(const FindHandle&) = delete;
  FindHandle& operator=(const FindHandle&) = delete;
  ~FindHandle() { (void)::FindClose(handle_); }
  HANDLE get() const noexcept { return handle_; }

 private:
  HANDLE handle_;
};

bool is_dot_entry(const wchar_t* name) {
  return name[0] == L'.' && (name[1] == L'\0' || (name[1] == L'.' && name[2] == L'\0'));
}

bool folder_at(const wchar_t* path) noexcept {
  // Opening without FILE_FLAG_OPEN_REPARSE_POINT follows symbolic links and junctions;
  // FILE_FLAG_BACKUP_SEMANTICS lets a directory be opened. No access beyond attributes.
  HANDLE handle = ::CreateFileW(SystemPath(path).c_str(), FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  FILE_ATTRIBUTE_TAG_INFO info{};
  const bool read =
      ::GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &info, sizeof info) != 0;
  (void)::CloseHandle(handle);
  if (!read || (info.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return false;
  // A link or junction that still stands at the end of the road is no folder of its own.
  const bool name_surrogate = (info.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
                              IsReparseTagNameSurrogate(info.ReparseTag);
  return !name_surrogate;
}

// Makes one folder: ERROR_SUCCESS or the system's error.
DWORD make_folder(const wchar_t* path) {
  return ::CreateDirectoryW(SystemPath(path).c_str(), nullptr) ? ERROR_SUCCESS : ::GetLastError();
}

}  // namespace

std::filesystem::path entry_path(const std::filesystem::path& folder,
                                 const std::filesystem::path& name) {
  const std::u16string form = listed_entry_form(win32::as_utf16(folder.native()),
                                                win32::as_utf16(name.native()), win32::full_path);
  return std::filesystem::path(std::wstring(win32::as_wide(form)));
}

OsResult<DirectoryListing> list_directory(const std::filesystem::path& folder) {
  // "M:*" for a drive alone: "M:\*" would list its root, not its current folder.
  const std::wstring pattern = joined(std::wstring_view(folder.native()), std::wstring_view(L"*"));

  DirectoryListing listing;
  WIN32_FIND_DATAW entry;
  HANDLE first = ::FindFirstFileW(SystemPath(pattern.c_str()).c_str(), &entry);
  if (first == INVALID_HANDLE_VALUE) {
    const DWORD code = ::GetLastError();
    // No entry matched at all: an empty folder, not a failure.
    if (code == ERROR_FILE_NOT_FOUND) return listing;
    return std::unexpected(error_of(code));
  }
  FindHandle search(first);
  int failures = 0;
  for (bool have = true;;) {
    if (have && !is_dot_entry(entry.cFileName)) {
      listing.names.emplace_back(entry.cFileName);
      listing.not_folders.push_back(
          (entry.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0);
    }
    if (::FindNextFileW(search.get(), &entry)) {
      have = true;
      failures = 0;
      continue;
    }
    if (::GetLastError() == ERROR_NO_MORE_FILES) break;
    have = false;  // an entry the system could not read: skipped
    if (++failures == listing_attempts) {
      listing.complete = false;
      break;
    }
  }
  return listing;
}

bool is_folder(const std::filesystem::path& path) noexcept { return folder_at(path.c_str()); }

bool path_exists(const std::filesystem::path& path) noexcept {
  // Opened as is_folder opens it, so that a link or junction is followed to its target.
  HANDLE handle = ::CreateFileW(SystemPath(path).c_str(), FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle != INVALID_HANDLE_VALUE) {
    (void)::CloseHandle(handle);
    return true;
  }
  // A file the system keeps open for itself (a paging file) is there all the same.
  return ::GetLastError() == ERROR_SHARING_VIOLATION;
}

std::optional<std::filesystem::path> known_folder(KnownFolder which) {
  const GUID& id = which == KnownFolder::RoamingAppData ? roaming_app_data : local_app_data;
  PWSTR path = nullptr;
  const HRESULT result = ::SHGetKnownFolderPath(id, 0, nullptr, &path);
  std::optional<std::filesystem::path> folder;
  if (SUCCEEDED(result) && path != nullptr && path[0] != L'\0') folder.emplace(path);
  // Released after a failed call too.
  ::CoTaskMemFree(path);
  return folder;
}

OsResult<void> create_folders(const std::filesystem::path& path, FolderAccess) {
  // Each folder made inherits the protection of the one above it, as everywhere on Windows.
  const std::wstring_view full(path.native());
  DWORD code = make_folder(path.c_str());
  if (code == ERROR_PATH_NOT_FOUND) {
    // Every folder on the way, from the top. A root, a drive, a server or a share cannot be
    // made, and a folder that is there cannot be made again: such a step is passed when a
    // folder is there; otherwise its error is kept, to say why the rest could not be made.
    wchar_t room[temporary_capacity];
    std::wstring long_prefix;
    wchar_t* prefix = room;
    if (full.size() >= temporary_capacity) {
      long_prefix.assign(full);
      prefix = long_prefix.data();
    } else {
      std::wmemcpy(room, full.data(), full.size());
      room[full.size()] = L'\0';
    }
    DWORD on_the_way = ERROR_SUCCESS;
    for (std::size_t i = 1; i < full.size(); ++i) {
      if (!is_separator(prefix[i]) || is_separator(prefix[i - 1])) continue;
      const wchar_t separator = prefix[i];
      prefix[i] = L'\0';
      const DWORD made = make_folder(prefix);
      on_the_way = made == ERROR_SUCCESS || folder_at(prefix) ? ERROR_SUCCESS : made;
      prefix[i] = separator;
    }
    code = make_folder(path.c_str());
    if (code == ERROR_PATH_NOT_FOUND && on_the_way != ERROR_SUCCESS) code = on_the_way;
  }
  if (code == ERROR_SUCCESS) return {};
  if (code == ERROR_ALREADY_EXISTS) {
    if (is_folder(path)) return {};
    return std::unexpected(error_of(ERROR_DIRECTORY));
  }
  // A drive root cannot be created, but exists.
  if (code == ERROR_ACCESS_DENIED && is_folder(path)) return {};
  return std::unexpected(error_of(code));
}

OsResult<void> write_small_file(const std::filesystem::path& path,
                                std::span<const std::byte> bytes) {
  // The temporary name, built without allocating: the folder of `path`, then
  // ".ambrel-RANDOM.part".
  const std::wstring_view target(path.native());
  std::size_t folder_length = target.size();
  while (folder_length > 0 && !is_separator(target[folder_length - 1]) &&
         target[folder_length - 1] != L':') {
    --folder_length;
  }
  wchar_t temporary[temporary_capacity];
  std::size_t length = 0;
  bool fits = true;
  auto append = [&](std::wstring_view text) {
    if (text.size() >= temporary_capacity - length) {
      fits = false;
      return;
    }
    std::wmemcpy(temporary + length, text.data(), text.size());
    length += text.size();
    temporary[length] = L'\0';
  };
  // 16 hexadecimal digits from the system's random source: a name no other run's file has,
  // whatever its process id.
  auto append_random = [&](unsigned attempt) {
    std::uint64_t value = 0;
    if (!::RtlGenRandom(&value, sizeof value)) {
      FILETIME now;
      ::GetSystemTimeAsFileTime(&now);
      value = ((std::uint64_t{now.dwHighDateTime} << 32) | now.dwLowDateTime) ^
              (std::uint64_t{::GetCurrentProcessId()} << 40) ^ attempt;
    }
    wchar_t digits[16];
    for (int digit = 15; digit >= 0; --digit) {
      digits[digit] = L"0123456789abcdef"[value & 0xf];
      value >>= 4;
    }
    append(std::wstring_view(digits, std::size(digits)));
  };
  HANDLE file = INVALID_HANDLE_VALUE;
  for (unsigned attempt = 0; attempt < temporary_attempts && file == INVALID_HANDLE_VALUE;
       ++attempt) {
    length = 0;
    append(target.substr(0, folder_length));
    append(L".ambrel-");
    append_random(attempt);
    append(L".part");
    if (!fits) return std::unexpected(error_of(ERROR_FILENAME_EXCED_RANGE));
    // CREATE_NEW: never an existing file, nor a link.
    file = ::CreateFileW(SystemPath(temporary).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
      const DWORD code = ::GetLastError();
      if (code != ERROR_FILE_EXISTS && code != ERROR_ALREADY_EXISTS) {
        return std::unexpected(error_of(code));
      }
    }
  }
  if (file == INVALID_HANDLE_VALUE) return std::unexpected(error_of(ERROR_FILE_EXISTS));

  auto fail = [&](DWORD code) -> OsResult<void> {
    if (file != INVALID_HANDLE_VALUE) (void)::CloseHandle(file);
    (void)::DeleteFileW(SystemPath(temporary).c_str());
    return std::unexpected(error_of(code));
  };
  const std::byte* data = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    DWORD written = 0;
    const auto count = static_cast<DWORD>(left < (1u << 30) ? left : (1u << 30));
    const bool wrote = ::WriteFile(file, data, count, &written, nullptr) != 0;
    if (!wrote || written == 0) return fail(wrote ? ERROR_WRITE_FAULT : ::GetLastError());
    data += written;
    left -= written;
  }
  // The bytes on the disk before the name leads to them, the move on the disk before this
  // returns.
  if (!::FlushFileBuffers(file)) return fail(::GetLastError());
  const bool closed = ::CloseHandle(file) != 0;
  file = INVALID_HANDLE_VALUE;
  if (!closed) return fail(::GetLastError());
  // Replaces whatever stands at `path`, a link included, and never writes through it.
  if (!::MoveFileExW(SystemPath(temporary).c_str(), SystemPath(path).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return fail(::GetLastError());
  }
  return {};
}

}  // namespace norvik::platform
