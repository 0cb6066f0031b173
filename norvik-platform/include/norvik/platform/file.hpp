#pragma once
// Files: which file a name stands for and whether it changed (stamps), reading shared, and
// writing a new file that takes the place of its target durably, once complete.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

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
  std::uint32_t permissions = 0;  // POSIX permission bits (07777); 0 on Windows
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
// (one redirected to a file, which /dev/stdout leads to), as they were when first asked: the
// program never moves them.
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
  // Asks the system to start writing to the disk what has been written to the file so far, and
  // returns without waiting (Linux: sync_file_range; elsewhere nothing): a sync at the end then
  // waits for less.
  void begin_writeback() noexcept;
  // The stamp of the open file now (whatever its name has become).
  OsResult<FileStamp> stamp() noexcept;
  OsResult<void> close() noexcept;

 private:
  friend class ReplacingFile;
  friend class ReplacingGroup;
  static constexpr std::intptr_t invalid_handle = -1;
  explicit File(std::intptr_t handle) noexcept : handle_(handle) {}
  std::intptr_t handle_ = invalid_handle;
};

// How many ReplacingFiles with a temporary name may exist at once, in all threads: one more
// fails to be created as out of resources (is_resource_shortage).
inline constexpr std::size_t temporary_names_at_once = 128;

// The permission bits of a ReplacingFile.
enum class NewFileMode : std::uint8_t {
  // Those (0777) of an earlier regular file at the target, never its setuid, setgid or sticky
  // bits; otherwise 0666 less the umask. A symbolic link's target is not looked at.
  LikeEarlier,
  // Readable and writable by its owner only (0600); Windows: the folder's defaults.
  OwnerOnly,
};

// A new file written to take the place of `target`: after a crash or a power loss at any
// moment, `target` is either what it was or the whole new file. Nothing of it is visible at
// `target` until commit(); an abandoned one (discard(), the destructor, an exception unwinding,
// an interrupt) leaves nothing behind.
//
// Where the system can (Linux: O_TMPFILE), the file has no name until it is complete, so that
// not even a killed process leaves it behind; elsewhere it has a short hidden name beside the
// target that no other file has, of any process (random: `.ambrel-` and 16 hexadecimal digits
// and `.part`), and an interrupt removes it (remove_temporary_file_on_interrupt), as it removes
// every other one in flight on any thread; Windows: a named one is committed or discarded by
// the thread that created it. POSIX: create and commit allocate nothing, so they may be used while the
// process is failing (the crash report).
class ReplacingFile {
 public:
  ReplacingFile() noexcept = default;
  ReplacingFile(ReplacingFile&& other) noexcept;
  ReplacingFile& operator=(ReplacingFile&& other) noexcept;
  ReplacingFile(const ReplacingFile&) = delete;
  ReplacingFile& operator=(const ReplacingFile&) = delete;
  ~ReplacingFile() { discard(); }

  // Creates the new, empty file in the folder of `target`. A folder that refuses new files
  // fails with the system's access-denied error (is_access_denied).
  static OsResult<ReplacingFile> create(const std::filesystem::path& target, NewFileMode mode);
  // The same, given what `target` names now, examined without following a link (stamp_of with
  // Links::DoNotFollow), so that it is not examined again.
  static OsResult<ReplacingFile> create(const std::filesystem::path& target, NewFileMode mode,
                                        const std::optional<FileStamp>& there);

  File& file() noexcept { return file_; }

  // Makes every byte written durable, then puts the file at `target` (the path given to create),
  // replacing whatever is there (a symbolic link itself, never its target), then makes that
  // durable; only then returns. On failure `target` is as it was, but when the final sync
  // itself fails, and the file is discarded. Fails without replacing anything once an
  // interrupt is ending the process.
  OsResult<void> commit(const std::filesystem::path& target) noexcept;

  // Removes the file and closes it; nothing of it stays. Does nothing once committed.
  void discard() noexcept;

  // True while the file has a name of its own (not at `target` yet): where the system cannot
  // make an unnamed file.
  bool has_temporary_name() const noexcept { return named_; }

 private:
  friend class ReplacingGroup;
  // commit() in its three steps: the data on the disk; the file at `target`; the name on the
  // disk, and the file and folder closed.
  OsResult<void> sync_contents() noexcept;
  OsResult<void> place(const std::filesystem::path& target) noexcept;
  OsResult<void> sync_name() noexcept;
  void close_placed() noexcept;  // the file and folder closed, once the file is in place

  File file_;
  std::intptr_t folder_ = -1;  // POSIX: the target's folder, open
  bool folder_readable_ = false;  // POSIX: the folder itself can be synced
  bool target_there_ = false;  // POSIX: something was at the target when the file was made
  bool named_ = false;
  void* slot_ = nullptr;  // POSIX: the named file's entry in the table an interrupt reads
#if defined(_WIN32)
  std::filesystem::path temp_;
#endif
};

// Files that replace their targets together, so that a crash or a power loss still leaves each
// target either what it was or its whole new file, for the price of a few syncs in all instead
// of two a file: commit() makes the data of every file durable at once (POSIX: one syncfs of
// each file system they are on), then puts each at its target in the order added, then makes the
// names durable (one sync of each folder). One file, or large ones, and every file on Windows,
// are committed each as ReplacingFile::commit does: a syncfs would write other programs' data
// too.
// One thread at a time adds, moves or commits a group's files (Windows: the thread that created
// them, where the group commits each on its own), but for place(), which puts different files
// in place on several threads at once. Each file waiting
// holds two files open (itself and its folder) and, with a temporary name, one of the
// temporary_names_at_once.
class ReplacingGroup {
 public:
  // Whether waiting for others saves anything: false where each file is committed on its own.
  static constexpr bool syncs_together =
#if defined(_WIN32)
      false;
#else
      true;
#endif
  // Takes `file`, to be put at `target` (the path it was created for). Allocates here only, so
  // that commit() cannot fail for memory.
  void add(ReplacingFile file, std::filesystem::path target);
  // Room for `files` without allocating; then move_to() into this group cannot fail while it
  // holds fewer.
  void reserve(std::size_t files);
  // Moves every file of this group to the end of `other`, in order; this group is then empty.
  void move_to(ReplacingGroup& other);
  std::size_t size() const noexcept { return entries_.size(); }
  bool empty() const noexcept { return entries_.empty(); }
  // The files waiting with a temporary name (ReplacingFile::has_temporary_name).
  std::size_t named() const noexcept { return named_; }
  // Commits every file added and gives their results in the order added, valid until the next
  // add(); the group is then empty. A file whose commit fails leaves its target as it was, but
  // when the last sync fails, and is discarded.
  std::span<const OsResult<void>> commit() noexcept;
  // commit() in three steps, so that several threads may put the files in place: the data made
  // durable, giving the number of files to place (0 when each file was committed on its own);
  // place(i) for each i below it, each once, on any thread and in any order (two files for one
  // target: the later placed stays); then the names made durable, giving the results as
  // commit() does.
  std::size_t begin_commit() noexcept;
  void place(std::size_t index) noexcept;
  std::span<const OsResult<void>> finish_commit() noexcept;

 private:
  struct Entry {
    ReplacingFile file;
    std::filesystem::path target;
    std::uint64_t device = 0;  // POSIX: the file system the file is on
    bool placed = false;
  };
  std::vector<Entry> entries_;
  std::vector<OsResult<void>> results_;  // one for each entry, filled by commit()
  std::size_t named_ = 0;
};

// Fails with the system's access-denied error when `path` exists and is read-only
// (on POSIX: exists and is not writable by this process). Succeeds when it does not exist, and
// for a symbolic link, which is replaced, not followed: its target's mode does not matter.
// `there`, when given, is what stamp_of(path, Links::DoNotFollow) has just found, not examined
// again.
OsResult<void> check_replaceable(const std::filesystem::path& path, const FileStamp* there = nullptr);
// Removes a file; failures are ignored.
void remove_file(const std::filesystem::path& path) noexcept;

// True when the system refused for lack of permission (POSIX: EACCES or EPERM; Windows:
// ERROR_ACCESS_DENIED).
bool is_access_denied(const OsError& error) noexcept;

// Called once at start-up by a program that writes files: when a signal or an event ends the
// process (POSIX: every signal whose default action ends it and that can be caught, but the
// faults, which fatal.hpp's hooks report: SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGALRM, SIGUSR1,
// SIGUSR2, SIGPIPE, SIGXCPU, SIGVTALRM, SIGPROF, SIGPOLL, SIGSYS, SIGPWR, SIGSTKFLT, the
// real-time signals, unless ignored at start; Windows: Ctrl+C, Ctrl+Break, the console window
// closed), every temporary file being written is removed first, then the process ends as it
// would have without this (POSIX: by that signal). POSIX: SIGXFSZ is ignored, so that a write
// past the file-size limit (ulimit -f) fails that one file ("File too large") instead of ending
// the process.
void remove_temporary_file_on_interrupt() noexcept;

}  // namespace norvik::platform
