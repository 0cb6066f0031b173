// Win32 files: CreateFileW, ReadFile, WriteFile, SetFileInformationByHandle, SetFileAttributesW;
// files that replace their target durably (FlushFileBuffers, then MoveFileExW with
// MOVEFILE_WRITE_THROUGH), the removal of the temporary files on a console control event; long
// paths in their extended form.
#include <windows.h>
#include <ntsecapi.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <cwchar>
#include <string>

#include "../fatal_hooks.hpp"
#include "norvik/platform/file.hpp"
#include "norvik/platform/test_faults.hpp"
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
// Every temporary file being written, from every thread, has a slot in a table made in advance,
// which each thread and the handler (on a thread of its own) read without a lock, so that no
// one waits on a system call of another thread: on a network share a create or a rename may
// take long, or hang. A slot is claimed, its path written, then it is creating (the create is
// in flight), and armed once the file exists. The handler first marks the process as ending: a
// thread that claims a slot or starts a create after that makes no file. It then removes the
// file of every armed slot, waiting for a create in flight only a short while (past that, the
// creating thread removes the file itself when it sees the process ending). A rename or a
// removal needs no waiting: whichever comes first, the handler's removal or the thread's call,
// the temporary file is gone or whole in its place. A thread that finds the process ending
// waits for its end (park_this_thread) instead of going on: a failure it reported then (its
// temporary file gone) would be a line that one worker never prints.

enum SlotState : int { slot_free, slot_claimed, slot_creating, slot_armed };

constexpr std::size_t longest_path = 32768;  // the longest path the system takes, its 0 included
// How long the handler waits for a create in flight.
constexpr ULONGLONG create_patience_ms = 200;

struct TemporarySlot {
  std::atomic<int> state{slot_free};
  std::atomic<DWORD> owner{0};  // the thread that writes the file
  wchar_t path[longest_path];   // written by its owner while claimed only
};
TemporarySlot temporary_slots[temporary_names_at_once];
std::atomic<bool> ending{false};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<DWORD>::is_always_lock_free &&
                  std::atomic<bool>::is_always_lock_free,
              "the handler's atomics must be lock-free");

// Gives `slot` back, then waits for the process to end.
[[noreturn]] void wait_for_the_end(TemporarySlot& slot) noexcept {
  slot.state.store(slot_free);
  park_this_thread();
}

// A slot for `path`, creating, or nothing when every slot is taken.
TemporarySlot* take_slot(const wchar_t* path) noexcept {
  const std::size_t length = std::wcslen(path);
  if (length >= longest_path) return nullptr;
  for (TemporarySlot& slot : temporary_slots) {
    int expected = slot_free;
    if (!slot.state.compare_exchange_strong(expected, slot_claimed)) continue;
    // After the claim: a handler that has not seen the slot claimed has marked the process
    // ending, and may be reading the slot's earlier path.
    if (ending.load()) wait_for_the_end(slot);
    slot.owner.store(::GetCurrentThreadId());
    std::memcpy(slot.path, path, (length + 1) * sizeof(wchar_t));
    slot.state.store(slot_creating);
    // A handler that looked at the slot before it was creating has marked the process ending.
    if (ending.load()) wait_for_the_end(slot);
    return &slot;
  }
  return nullptr;
}

// Forgets the slot of `path` (in the form it was registered in, SystemPath) once its file is
// gone. A file is renamed or removed by the thread that created it: only its slots are looked
// at, whose paths no other thread writes.
void forget_temporary(const wchar_t* path) noexcept {
  const DWORD self = ::GetCurrentThreadId();
  for (TemporarySlot& slot : temporary_slots) {
    if (slot.state.load() == slot_armed && slot.owner.load() == self &&
        std::wcscmp(slot.path, path) == 0) {
      slot.state.store(slot_free);
      return;
    }
  }
}

// Marks the process as ending, then removes the file of every armed slot.
void remove_all_temporaries() noexcept {
  ending.store(true);
  const ULONGLONG deadline = ::GetTickCount64() + create_patience_ms;
  for (TemporarySlot& slot : temporary_slots) {
    int state;
    while ((state = slot.state.load()) == slot_creating && ::GetTickCount64() < deadline) {
      ::Sleep(1);
    }
    // The files are open with FILE_SHARE_DELETE: each goes when its handle is closed, at the end.
    if (state == slot_armed) (void)::DeleteFileW(slot.path);
  }
}

BOOL WINAPI remove_temporary_on_control_event(DWORD event) {
  if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT || event == CTRL_CLOSE_EVENT) {
    remove_all_temporaries();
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
// and returns once the move is on the disk (MOVEFILE_WRITE_THROUGH). The hidden temporary file is
// shown first (a move keeps the attributes), its other attributes kept. Failing because the
// process is ending (its temporary file removed meanwhile) is no failure of the file: the
// thread waits for the end.
OsResult<void> replace_durably(const std::filesystem::path& from, const std::filesystem::path& to) {
  const SystemPath system_from(from);
  auto failed = [](DWORD code) -> OsResult<void> {
    if (ending.load()) park_this_thread();
    return std::unexpected(error_of(code));
  };
  if (ending.load()) park_this_thread();
  const DWORD attributes = ::GetFileAttributesW(system_from.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return failed(::GetLastError());
  if ((attributes & FILE_ATTRIBUTE_HIDDEN) != 0) {
    const DWORD shown = attributes & ~DWORD{FILE_ATTRIBUTE_HIDDEN};
    if (!::SetFileAttributesW(system_from.c_str(), shown != 0 ? shown : FILE_ATTRIBUTE_NORMAL)) {
      return failed(::GetLastError());
    }
  }
  DWORD flags = MOVEFILE_REPLACE_EXISTING;
#if !AMBREL_BENCH_NO_SYNC
  flags |= MOVEFILE_WRITE_THROUGH;
#endif
  if (!::MoveFileExW(system_from.c_str(), SystemPath(to).c_str(), flags)) return failed(::GetLastError());
  forget_temporary(system_from.c_str());
  return {};
}

}  // namespace

void remove_temporary_files_in_flight() noexcept { remove_all_temporaries(); }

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

OsResult<File> File::open_read(const std::filesystem::path& path, FileStamp* stamp) {
  HANDLE h = ::CreateFileW(SystemPath(path).c_str(), GENERIC_READ, share_all, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::unexpected(last_error());
  File file(reinterpret_cast<std::intptr_t>(h));
  if (auto checked = check_disk_file(h, FILE_ATTRIBUTE_DIRECTORY); !checked) {
    return std::unexpected(checked.error());
  }
  if (stamp != nullptr) {
    auto taken = file.stamp();
    if (!taken) return std::unexpected(taken.error());
    *stamp = *taken;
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

OsResult<ReplacingFile> ReplacingFile::create(const std::filesystem::path& target, NewFileMode mode,
                                              const std::optional<FileStamp>&) {
  return create(target, mode);
}

OsResult<ReplacingFile> ReplacingFile::create(const std::filesystem::path& target, NewFileMode) {
  for (int attempt = 0; attempt < 16; ++attempt) {
    std::filesystem::path candidate = target;
    candidate.replace_filename(temporary_name());
    const SystemPath system(candidate);
    TemporarySlot* slot = take_slot(system.c_str());
    if (slot == nullptr) return std::unexpected(error_of(ERROR_TOO_MANY_OPEN_FILES));
    // Hidden, as a file that is not yet what it will be; the commit shows it.
    HANDLE h = ::CreateFileW(system.c_str(), GENERIC_WRITE, share_all, nullptr, CREATE_NEW,
                             FILE_ATTRIBUTE_HIDDEN, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      const DWORD code = ::GetLastError();
      if (ending.load()) wait_for_the_end(*slot);
      slot->state.store(slot_free);
      if (code != ERROR_FILE_EXISTS && code != ERROR_ALREADY_EXISTS) {
        return std::unexpected(error_of(code));
      }
      continue;
    }
    slot->state.store(slot_armed);
    // A handler that stopped waiting for this create has left the file.
    if (ending.load()) {
      (void)::CloseHandle(h);
      (void)::DeleteFileW(system.c_str());
      wait_for_the_end(*slot);
    }
    ReplacingFile out;
    out.file_ = File(reinterpret_cast<std::intptr_t>(h));
    out.named_ = true;
    out.temp_ = std::move(candidate);
    return out;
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

// Each file flushed and moved through on its own: the system has no flush of a whole volume
// that a program without privileges may call.
std::size_t ReplacingGroup::begin_commit() noexcept {
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    results_[i] = entries_[i].file.commit(entries_[i].target);
  }
  entries_.clear();
  named_ = 0;
  return 0;
}

void ReplacingGroup::place(std::size_t) noexcept {}

std::span<const OsResult<void>> ReplacingGroup::finish_commit() noexcept { return results_; }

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
#if AMBREL_TEST_HOOKS
  if (read_fault() != InjectedFault::None) return std::unexpected(error_of(ERROR_IO_DEVICE));
#endif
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
#if AMBREL_TEST_HOOKS
  switch (write_fault()) {
    case InjectedFault::None: break;
    case InjectedFault::Error: return std::unexpected(error_of(ERROR_IO_DEVICE));
    case InjectedFault::NothingWritten: return std::size_t{0};
  }
#endif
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

OsResult<void> check_replaceable(const std::filesystem::path& path, const FileStamp*) {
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
  const SystemPath system(path);
  (void)::DeleteFileW(system.c_str());
  forget_temporary(system.c_str());
}

bool is_access_denied(const OsError& error) noexcept {
  return error.code == static_cast<int>(ERROR_ACCESS_DENIED);
}

}  // namespace norvik::platform
