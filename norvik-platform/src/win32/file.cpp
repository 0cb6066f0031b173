// Win32 files: CreateFileW, ReadFile, WriteFile, SetFileInformationByHandle; files that replace
// their target durably (FlushFileBuffers, then MoveFileExW with MOVEFILE_WRITE_THROUGH), the
// removal of the temporary file on a console control event; long paths in their extended form.
#include <windows.h>
#include <ntsecapi.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <cwchar>
#include <string>

#include "../fatal_hooks.hpp"
#include "norvik/platform/file.hpp"
#include "norvik/platform/threads.hpp"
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

// A file on a disk, not a folder: anything else (a pipe, a console, a printer or serial port, a
// device name such as NUL) is no file to read or write.
OsResult<void> check_disk_file(HANDLE h, DWORD refused_attributes) {
  switch (::GetFileType(h)) {
    case FILE_TYPE_DISK: break;
    case FILE_TYPE_PIPE: return std::unexpected(OsError{ERROR_BAD_FILE_TYPE, "not a regular file (a pipe)"});
    case FILE_TYPE_CHAR:
      return std::unexpected(OsError{ERROR_BAD_FILE_TYPE, "not a regular file (a character device)"});
    default: return std::unexpected(OsError{ERROR_BAD_FILE_TYPE, "not a regular file"});
  }
  BY_HANDLE_FILE_INFORMATION information;
  if (!::GetFileInformationByHandle(h, &information)) return std::unexpected(last_error());
  if (information.dwFileAttributes & refused_attributes) {
    return std::unexpected(error_of(ERROR_ACCESS_DENIED));
  }
  return {};
}

// A FILETIME (100 ns steps since 1601) in nanoseconds since 1970, which stays within 64 bits.
std::int64_t nanoseconds_of(std::int64_t filetime) {
  constexpr std::int64_t from_1601_to_1970 = 116'444'736'000'000'000;
  return (filetime - from_1601_to_1970) * 100;
}

std::int64_t nanoseconds_of(const FILETIME& time) {
  return nanoseconds_of(static_cast<std::int64_t>((std::uint64_t{time.dwHighDateTime} << 32) |
                                                  time.dwLowDateTime));
}

OsResult<FileStamp> stamp_of_handle(HANDLE h) {
  FileStamp stamp;
  switch (::GetFileType(h)) {
    case FILE_TYPE_DISK: break;
    case FILE_TYPE_PIPE: stamp.kind = FileKind::Pipe; return stamp;
    case FILE_TYPE_CHAR: stamp.kind = FileKind::CharacterDevice; return stamp;
    default: return stamp;
  }
  BY_HANDLE_FILE_INFORMATION information;
  if (!::GetFileInformationByHandle(h, &information)) return std::unexpected(last_error());
  stamp.identity = {information.dwVolumeSerialNumber,
                    (std::uint64_t{information.nFileIndexHigh} << 32) | information.nFileIndexLow};
  const DWORD attributes = information.dwFileAttributes;
  stamp.kind = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) ? FileKind::SymbolicLink
               : (attributes & FILE_ATTRIBUTE_DIRECTORY)   ? FileKind::Folder
                                                           : FileKind::Regular;
  stamp.size = (std::uint64_t{information.nFileSizeHigh} << 32) | information.nFileSizeLow;
  stamp.modified = nanoseconds_of(information.ftLastWriteTime);
  // The time of the last change of the file's record; where the system does not give it, the
  // other fields still tell a change of content.
  FILE_BASIC_INFO basic{};
  if (::GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof basic)) {
    stamp.changed = nanoseconds_of(basic.ChangeTime.QuadPart);
  }
  return stamp;
}

// ---- The temporary files a console control event removes ------------------------------------
//
// The handler runs on a thread of its own. The lock keeps it from running while any thread
// creates, renames or removes a temporary file; once the handler has it, it keeps it, so that
// no new temporary file is made before the process ends. Every file being written, from every
// thread, has a slot in a table made in advance.

SRWLOCK pending_lock = SRWLOCK_INIT;
struct TemporarySlot {
  bool used = false;
  wchar_t path[32768];  // the longest path the system takes
};
TemporarySlot pending_temporaries[2 * most_threads];  // every thread of a group, twice over

class PendingHeld {
 public:
  PendingHeld() noexcept { ::AcquireSRWLockExclusive(&pending_lock); }
  ~PendingHeld() { ::ReleaseSRWLockExclusive(&pending_lock); }
  PendingHeld(const PendingHeld&) = delete;
  PendingHeld& operator=(const PendingHeld&) = delete;
};

// A free slot, or nothing when every one is taken.
TemporarySlot* free_slot(const wchar_t* path) noexcept {
  if (std::wcslen(path) >= std::size(TemporarySlot{}.path)) return nullptr;
  for (TemporarySlot& slot : pending_temporaries) {
    if (!slot.used) return &slot;
  }
  return nullptr;
}

void register_temporary(TemporarySlot& slot, const wchar_t* path) noexcept {
  std::memcpy(slot.path, path, (std::wcslen(path) + 1) * sizeof(wchar_t));
  slot.used = true;
}

// `path` in the form it was registered in (SystemPath).
void forget_temporary(const wchar_t* path) noexcept {
  for (TemporarySlot& slot : pending_temporaries) {
    if (slot.used && std::wcscmp(slot.path, path) == 0) {
      slot.used = false;
      return;
    }
  }
}

BOOL WINAPI remove_temporary_on_control_event(DWORD event) {
  if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT || event == CTRL_CLOSE_EVENT) {
    ::AcquireSRWLockExclusive(&pending_lock);  // never released: the process is ending
    // The files are open with FILE_SHARE_DELETE: each goes when its handle is closed, at the end.
    for (const TemporarySlot& slot : pending_temporaries) {
      if (slot.used) (void)::DeleteFileW(slot.path);
    }
  }
  return FALSE;  // the next handler, in the end the system's, ends the process
}

// ".ambrel-" and 16 hexadecimal digits from the system's random source and ".part": a name no
// other run's file has, whatever its process id, of one length whatever the target's.
std::wstring temporary_name() {
  std::uint64_t value = 0;
  if (!::RtlGenRandom(&value, sizeof value)) {
    // Still unlikely to repeat: the time in 100 ns steps, the process and a counter.
    static std::atomic<std::uint64_t> counter{0};
    FILETIME now;
    ::GetSystemTimeAsFileTime(&now);
    value = ((std::uint64_t{now.dwHighDateTime} << 32) | now.dwLowDateTime) ^
            (std::uint64_t{::GetCurrentProcessId()} << 40) ^ counter.fetch_add(0x9e3779b97f4a7c15u);
  }
  std::wstring name = L".ambrel-0000000000000000.part";
  for (int digit = 15; digit >= 0; --digit) {
    name[8 + static_cast<std::size_t>(digit)] = L"0123456789abcdef"[value & 0xf];
    value >>= 4;
  }
  return name;
}

OsResult<void> flush_to_disk(HANDLE h) noexcept {
#if !AMBREL_BENCH_NO_SYNC
  if (!::FlushFileBuffers(h)) return std::unexpected(last_error());
#else
  (void)h;
#endif
  return {};
}

// Moves `from` onto `to`, replacing `to` if it exists (a symbolic link itself, not its target),
// and returns once the move is on the disk (MOVEFILE_WRITE_THROUGH).
OsResult<void> replace_durably(const std::filesystem::path& from, const std::filesystem::path& to) {
  PendingHeld held;
  const SystemPath system_from(from);
  DWORD flags = MOVEFILE_REPLACE_EXISTING;
#if !AMBREL_BENCH_NO_SYNC
  flags |= MOVEFILE_WRITE_THROUGH;
#endif
  if (!::MoveFileExW(system_from.c_str(), SystemPath(to).c_str(), flags)) {
    return std::unexpected(last_error());
  }
  forget_temporary(system_from.c_str());
  return {};
}

}  // namespace

void remove_temporary_files_in_flight() noexcept {
  // The failing thread may hold the lock itself: a bounded wait, then the files are left.
  for (int attempt = 0; attempt < 200; ++attempt) {
    if (::TryAcquireSRWLockExclusive(&pending_lock)) {  // never released: the process is ending
      for (const TemporarySlot& slot : pending_temporaries) {
        if (slot.used) (void)::DeleteFileW(slot.path);
      }
      return;
    }
    ::Sleep(5);
  }
}

void remove_temporary_file_on_interrupt() noexcept {
  (void)::SetConsoleCtrlHandler(remove_temporary_on_control_event, TRUE);
}

OsResult<std::optional<FileStamp>> stamp_of(const std::filesystem::path& path, Links links) {
  // Opened for its attributes only: no data is read or written, a device is not used.
  // FILE_FLAG_BACKUP_SEMANTICS opens a folder too.
  const DWORD flags = FILE_FLAG_BACKUP_SEMANTICS |
                      (links == Links::DoNotFollow ? FILE_FLAG_OPEN_REPARSE_POINT : 0);
  HANDLE h = ::CreateFileW(SystemPath(path).c_str(), FILE_READ_ATTRIBUTES, share_all, nullptr,
                           OPEN_EXISTING, flags, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD code = ::GetLastError();
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return std::nullopt;
    return std::unexpected(error_of(code));
  }
  auto stamp = stamp_of_handle(h);
  ::CloseHandle(h);
  if (!stamp) return std::unexpected(std::move(stamp.error()));
  return *stamp;
}

bool is_a_standard_stream(const FileIdentity& identity) noexcept {
  if (identity == FileIdentity{}) return false;
  for (const DWORD which : {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
    HANDLE h = ::GetStdHandle(which);
    if (h == nullptr || h == INVALID_HANDLE_VALUE) continue;
    auto stamp = stamp_of_handle(h);
    if (stamp && stamp->identity == identity) return true;
  }
  return false;
}

OsResult<File> File::open_read(const std::filesystem::path& path) {
  HANDLE h = ::CreateFileW(SystemPath(path).c_str(), GENERIC_READ, share_all, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::unexpected(last_error());
  File file(reinterpret_cast<std::intptr_t>(h));
  if (auto checked = check_disk_file(h, FILE_ATTRIBUTE_DIRECTORY); !checked) {
    return std::unexpected(checked.error());
  }
  return file;
}

ReplacingFile::ReplacingFile(ReplacingFile&& other) noexcept
    : file_(std::move(other.file_)), named_(other.named_), temp_(std::move(other.temp_)) {
  other.named_ = false;
}

ReplacingFile& ReplacingFile::operator=(ReplacingFile&& other) noexcept {
  if (this != &other) {
    discard();
    file_ = std::move(other.file_);
    named_ = other.named_;
    temp_ = std::move(other.temp_);
    other.named_ = false;
  }
  return *this;
}

OsResult<ReplacingFile> ReplacingFile::create(const std::filesystem::path& target, NewFileMode) {
  for (int attempt = 0; attempt < 16; ++attempt) {
    std::filesystem::path candidate = target;
    candidate.replace_filename(temporary_name());
    HANDLE h;
    DWORD code = ERROR_SUCCESS;
    {
      // Created and registered as one step: a control event sees the file only with its path.
      PendingHeld held;
      const SystemPath system(candidate);
      TemporarySlot* slot = free_slot(system.c_str());
      if (slot == nullptr) return std::unexpected(error_of(ERROR_TOO_MANY_OPEN_FILES));
      h = ::CreateFileW(system.c_str(), GENERIC_WRITE, share_all, nullptr, CREATE_NEW,
                        FILE_ATTRIBUTE_NORMAL, nullptr);
      if (h != INVALID_HANDLE_VALUE) register_temporary(*slot, system.c_str());
      else code = ::GetLastError();
    }
    if (h != INVALID_HANDLE_VALUE) {
      ReplacingFile out;
      out.file_ = File(reinterpret_cast<std::intptr_t>(h));
      out.named_ = true;
      out.temp_ = std::move(candidate);
      return out;
    }
    if (code != ERROR_FILE_EXISTS && code != ERROR_ALREADY_EXISTS) return std::unexpected(error_of(code));
  }
  return std::unexpected(error_of(ERROR_FILE_EXISTS));
}

OsResult<void> ReplacingFile::commit(const std::filesystem::path& target) noexcept {
  // The bytes on the disk before the name leads to them; the move itself on the disk before
  // it returns.
  if (auto flushed = flush_to_disk(handle_of(file_.handle_)); !flushed) return flushed;
  if (auto closed = file_.close(); !closed) return closed;
  if (auto moved = replace_durably(temp_, target); !moved) return moved;
  named_ = false;
  return {};
}

void ReplacingFile::discard() noexcept {
  (void)file_.close();
  if (named_) remove_file(temp_);
  named_ = false;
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

OsResult<void> File::reserve(std::uint64_t size) noexcept {
  // The allocation size: room on the disk, the end of the file where it is. One below the end
  // would cut the file there, so a file already that long is left alone.
  LARGE_INTEGER now;
  if (!::GetFileSizeEx(handle_of(handle_), &now)) return std::unexpected(last_error());
  if (size <= static_cast<std::uint64_t>(now.QuadPart)) return {};
  FILE_ALLOCATION_INFO info{};
  info.AllocationSize.QuadPart = static_cast<LONGLONG>(size);
  if (!::SetFileInformationByHandle(handle_of(handle_), FileAllocationInfo, &info, sizeof info)) {
    return std::unexpected(last_error());
  }
  return {};
}

// The system writes behind on its own; FlushFileBuffers at the end waits for what is left.
void File::begin_writeback() noexcept {}

OsResult<FileStamp> File::stamp() noexcept { return stamp_of_handle(handle_of(handle_)); }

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

void remove_file(const std::filesystem::path& path) noexcept {
  PendingHeld held;
  const SystemPath system(path);
  (void)::DeleteFileW(system.c_str());
  forget_temporary(system.c_str());
}

bool is_access_denied(const OsError& error) noexcept {
  return error.code == static_cast<int>(ERROR_ACCESS_DENIED);
}

}  // namespace norvik::platform
