#pragma once
// Files: which file a name stands for and whether it changed (stamps), reading shared, writing
// into a temporary file that replaces its target when complete (or, where the folder refuses new
// files, into the earlier target itself).
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "norvik/platform/os_error.hpp"

namespace norvik::platform {

// What a path names.
enum class FileKind : std::uint8_t {
  Regular,
  Folder,
  SymbolicLink,  // only when links are not followed (Windows: any reparse point)
  Pipe,          // POSIX: a FIFO; Windows: a pipe
  Socket,
  CharacterDevice,  // Windows: a console, a serial port, a device name such as NUL
  BlockDevice,
  Other,
};

// "a regular file", "a pipe (FIFO)", "a character device" ...
std::string_view kind_text(FileKind kind) noexcept;

// True for what no output may ever replace: a pipe, a socket or a device.
constexpr bool is_special(FileKind kind) noexcept {
  return kind == FileKind::Pipe || kind == FileKind::Socket || kind == FileKind::CharacterDevice ||
         kind == FileKind::BlockDevice;
}

// Which file a name stands for: two names with equal identities are one file, however they are
// written (relative, absolute, through a symbolic link, hard links). POSIX: device and inode;
// Windows: volume serial number and file index. Zero for what has none (a Windows device).
struct FileIdentity {
  std::uint64_t volume = 0;
  std::uint64_t index = 0;
  bool operator==(const FileIdentity&) const = default;
};

// A file as it is at one moment. Writing to the file, truncating it, or putting another file at
// its name changes at least one field. Times count nanoseconds on the system's own clock
// (Windows: in steps of 100), only for comparing: `modified` is the last change of the content,
// `changed` the last change of the file's record (POSIX ctime; Windows ChangeTime).
struct FileStamp {
  FileIdentity identity;
  FileKind kind = FileKind::Other;
  std::uint64_t size = 0;
  std::int64_t modified = 0;
  std::int64_t changed = 0;
  bool operator==(const FileStamp&) const = default;
};

enum class Links : std::uint8_t {
  Follow,       // the file a symbolic link leads to
  DoNotFollow,  // a symbolic link is described itself (FileKind::SymbolicLink)
};

// The stamp of what `path` names now, or nothing when nothing is there (no such file, or a folder
// on the way that does not exist). A dangling link followed is nothing; examined as itself it
// is a link. Never opens a device or waits on a pipe (Windows: opens only to read attributes).
OsResult<std::optional<FileStamp>> stamp_of(const std::filesystem::path& path, Links links);

// True when `identity` is that of the file behind the process's standard input, output or error
// (one redirected to a file, which /dev/stdout leads to).
bool is_a_standard_stream(const FileIdentity& identity) noexcept;

// An open file. Move-only; the destructor closes it (use close() to see the close error).
class File {
 public:
  File() noexcept = default;
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File();

  // Opens a regular file for reading only; other processes may read, write or delete it
  // meanwhile. Anything else (a folder, a FIFO, a socket, a device, also behind a symbolic link)
  // fails at once, without waiting for a writer or touching the device.
  // `stamp`, when given, receives the open file's stamp.
  static OsResult<File> open_read(const std::filesystem::path& path, FileStamp* stamp = nullptr);
  // Creates a new, empty file for writing in the folder of `target`, with a short hidden name
  // that no other file has (its length does not depend on the target's; Windows: the file has
  // the hidden attribute too, which replace_file takes away); its path is stored in
  // `temp_path`. Other processes may read, write or delete it. POSIX: it takes the permission
  // bits (0777, never setuid, setgid or sticky) of an earlier regular file at `target`; a
  // symbolic link there is not followed. Until replace_file or remove_file is called on it (by
  // the thread that created it), an interrupt removes it (remove_temporary_file_on_interrupt),
  // as it removes every other one in flight on any thread.
  static OsResult<File> create_temp_beside(const std::filesystem::path& target,
                                           std::filesystem::path& temp_path);
  // Opens the existing regular file `path` for writing and empties it. A symbolic link at `path`
  // or anything but a regular file fails (POSIX: and loses its setuid, setgid and sticky bits).
  static OsResult<File> open_in_place(const std::filesystem::path& path);

  bool is_open() const noexcept { return handle_ != invalid_handle; }

  // Reads up to `size` bytes at byte `offset`; 0 means end of file. Interrupted reads are
  // retried. Reads and writes name their offset: a File keeps no position of its own, and
  // several threads may read and write one File at once (at offsets of their own).
  OsResult<std::size_t> read_at(std::uint64_t offset, void* data, std::size_t size) noexcept;
  // Writes up to `size` bytes at byte `offset` and returns how many were taken (possibly fewer,
  // even 0); writing past the end extends the file (a gap reads as zeros). Interrupted writes
  // are retried.
  OsResult<std::size_t> write_at(std::uint64_t offset, const void* data, std::size_t size) noexcept;
  // Asks the system to set room aside on the disk for the first `size` bytes of a file opened
  // for writing, so that the writes that fill them need not find it piece by piece; the file's
  // size and content stay as they are (a file already that long needs none). Where the system or
  // the file system cannot, it fails and nothing changes. Measured on Linux (ext4): 164 MiB
  // written in 256 KiB pieces take 15-19 ms instead of 26-30; bench/run's large model went from
  // 2.40-2.47 to 2.06-2.32 times the copy, the four-times-larger one from 2.35-2.55 to 1.94-2.09,
  // the animation from 2.55-2.59 to 2.27-2.32.
  OsResult<void> reserve(std::uint64_t size) noexcept;
  // The stamp of the open file now (whatever its name has become).
  OsResult<FileStamp> stamp() noexcept;
  OsResult<void> close() noexcept;

 private:
  static constexpr std::intptr_t invalid_handle = -1;
  explicit File(std::intptr_t handle) noexcept : handle_(handle) {}
  std::intptr_t handle_ = invalid_handle;
};

// Fails with the system's access-denied error when `path` exists and is read-only
// (on POSIX: exists and is not writable by this process). Succeeds when it does not exist, and
// for a symbolic link, which is replaced, not followed: its target's mode does not matter.
OsResult<void> check_replaceable(const std::filesystem::path& path);
// Moves `from` onto `to`, replacing `to` if it exists (a symbolic link itself, not its target).
// Windows: the file is not hidden at `to`, whatever it was at `from`; its other attributes stay.
OsResult<void> replace_file(const std::filesystem::path& from, const std::filesystem::path& to);
// Removes a file; failures are ignored (used to clean up temporaries).
void remove_file(const std::filesystem::path& path) noexcept;

// True when the system refused for lack of permission (POSIX: EACCES or EPERM; Windows:
// ERROR_ACCESS_DENIED).
bool is_access_denied(const OsError& error) noexcept;

// Called once at start-up by a program that writes files: when an interrupt ends the process
// (POSIX: SIGINT, SIGTERM, SIGHUP, unless they were ignored at start; Windows: Ctrl+C,
// Ctrl+Break, the console window closed), every temporary file being written is removed first,
// then the process ends as it would have without this (POSIX: the signal's default action).
void remove_temporary_file_on_interrupt() noexcept;

}  // namespace norvik::platform
