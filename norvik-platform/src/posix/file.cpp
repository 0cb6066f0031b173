// POSIX files: open(2), read(2), write(2), fallocate(2) where there is one, rename(2), and the
// removal of the temporary file on SIGINT, SIGTERM and SIGHUP.
#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <limits>
#include <string>

#include "../fatal_hooks.hpp"
#include "norvik/platform/file.hpp"
#include "norvik/platform/test_faults.hpp"
#include "norvik/platform/threads.hpp"

namespace norvik::platform {
namespace {

OsError last_error() { return OsError{errno, std::strerror(errno)}; }
OsError error_of(int code) { return OsError{code, std::strerror(code)}; }
int fd_of(std::intptr_t handle) { return static_cast<int>(handle); }

// What a source that is not a regular file is, in the failure's text.
OsError not_a_regular_file(mode_t mode) {
  if (S_ISDIR(mode)) return error_of(EISDIR);
  const char* kind = S_ISFIFO(mode)   ? "not a regular file (a FIFO)"
                     : S_ISSOCK(mode) ? "not a regular file (a socket)"
                     : S_ISCHR(mode)  ? "not a regular file (a character device)"
                     : S_ISBLK(mode)  ? "not a regular file (a block device)"
                                      : "not a regular file";
  return OsError{EINVAL, kind};
}

FileKind kind_of(mode_t mode) {
  if (S_ISREG(mode)) return FileKind::Regular;
  if (S_ISDIR(mode)) return FileKind::Folder;
  if (S_ISLNK(mode)) return FileKind::SymbolicLink;
  if (S_ISFIFO(mode)) return FileKind::Pipe;
  if (S_ISSOCK(mode)) return FileKind::Socket;
  if (S_ISCHR(mode)) return FileKind::CharacterDevice;
  if (S_ISBLK(mode)) return FileKind::BlockDevice;
  return FileKind::Other;
}

std::int64_t nanoseconds_of(const struct timespec& time) {
  return static_cast<std::int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

FileStamp stamp_from(const struct stat& st) {
  return FileStamp{{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)},
                   kind_of(st.st_mode),
                   static_cast<std::uint64_t>(st.st_size),
                   nanoseconds_of(st.st_mtim),
                   nanoseconds_of(st.st_ctim)};
}

int open_retrying(const char* path, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::open(path, flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// ---- The temporary files an interrupt removes -----------------------------------------------
//
// Every temporary file being written, from every thread, has a slot in a table made before any
// signal can come, so the handler only reads the table and calls unlink(2), both safe in a
// signal handler. A slot is taken (busy) before its file is created and armed only once the
// file exists; a thread holds the interrupt signals while its slot is busy, so the handler never
// runs on top of it. The handler first marks the process as ending, then waits out every busy
// slot (another thread is between two system calls there) and removes every armed one; a thread
// that takes a slot once the process is ending creates no file.

constexpr int interrupt_signals[] = {SIGINT, SIGTERM, SIGHUP};

enum SlotState : int { slot_free = 0, slot_busy = 1, slot_armed = 2 };

struct TemporarySlot {
  std::atomic<int> state{slot_free};
  std::atomic<const void*> owner{nullptr};  // the thread that writes the file (thread_marker)
  char path[PATH_MAX];                      // written by its owner while busy only
};
// Room for every thread of the largest group, twice over.
constexpr std::size_t slot_count = 2 * most_threads;
TemporarySlot temporary_slots[slot_count];
std::atomic<bool> ending{false};
thread_local const char thread_marker = 0;
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free,
              "the handler's atomics must be lock-free");

// Blocks the interrupt signals on this thread for its lifetime; one that comes meanwhile goes to
// another thread or waits until the end.
class InterruptsHeld {
 public:
  InterruptsHeld() noexcept {
    sigset_t held;
    sigemptyset(&held);
    for (const int signal_number : interrupt_signals) sigaddset(&held, signal_number);
    (void)::pthread_sigmask(SIG_BLOCK, &held, &previous_);
  }
  ~InterruptsHeld() { (void)::pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
  InterruptsHeld(const InterruptsHeld&) = delete;
  InterruptsHeld& operator=(const InterruptsHeld&) = delete;

 private:
  sigset_t previous_;
};

// A free slot made busy, or nothing (all taken, or the process is ending).
TemporarySlot* take_slot() noexcept {
  for (TemporarySlot& slot : temporary_slots) {
    int expected = slot_free;
    if (!slot.state.compare_exchange_strong(expected, slot_busy)) continue;
    // After the slot is busy: a handler that has not seen it busy has marked the process ending.
    if (ending.load()) {
      slot.state.store(slot_free);
      return nullptr;
    }
    slot.owner.store(&thread_marker);
    return &slot;
  }
  return nullptr;
}

// Forgets the slot of `path` once its file is gone (renamed or removed). A file is renamed or
// removed by the thread that created it, so only this thread's slots are looked at.
void forget_temporary(const std::filesystem::path& path) noexcept {
  for (TemporarySlot& slot : temporary_slots) {
    if (slot.owner.load() == &thread_marker && slot.state.load() == slot_armed &&
        std::strcmp(slot.path, path.c_str()) == 0) {
      slot.state.store(slot_free);
      return;
    }
  }
}

// Marks the process as ending, then removes every armed slot's file, waiting out busy slots
// (another thread between two system calls there) for at most `patience` looks each.
void remove_all_temporaries(unsigned long patience) noexcept {
  ending.store(true);
  for (TemporarySlot& slot : temporary_slots) {
    int state;
    for (unsigned long looks = 0; (state = slot.state.load()) == slot_busy && looks < patience;
         ++looks) {
    }
    if (state == slot_armed) (void)::unlink(slot.path);
  }
}

extern "C" void remove_temporaries_then_resignal(int signal_number) {
  // The interrupt signals are held while a slot is busy, so a busy slot belongs to a running
  // thread: it is waited for as long as it takes.
  remove_all_temporaries(~0ul);
  // SA_RESETHAND made the default action current again: it runs once this handler returns.
  (void)::raise(signal_number);
}

}  // namespace

void remove_temporary_files_in_flight() noexcept {
  // The failing thread may itself hold a busy slot: a bounded wait.
  remove_all_temporaries(100'000'000ul);
}

void remove_temporary_file_on_interrupt() noexcept {
  struct sigaction action {};
  action.sa_handler = remove_temporaries_then_resignal;
  action.sa_flags = static_cast<int>(SA_RESETHAND);
  sigemptyset(&action.sa_mask);
  for (const int signal_number : interrupt_signals) sigaddset(&action.sa_mask, signal_number);
  for (const int signal_number : interrupt_signals) {
    // A signal ignored by whoever started us (a background job of a shell) stays ignored.
    struct sigaction current {};
    if (::sigaction(signal_number, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) continue;
    (void)::sigaction(signal_number, &action, nullptr);
  }
}

OsResult<std::optional<FileStamp>> stamp_of(const std::filesystem::path& path, Links links) {
  struct stat st {};
  const int result = links == Links::Follow ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
  if (result != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return std::nullopt;
    return std::unexpected(last_error());
  }
  return stamp_from(st);
}

bool is_a_standard_stream(const FileIdentity& identity) noexcept {
  for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    struct stat st {};
    if (::fstat(fd, &st) == 0 && stamp_from(st).identity == identity) return true;
  }
  return false;
}

OsResult<File> File::open_read(const std::filesystem::path& path, FileStamp* stamp) {
  // Looked at first so that a device is never even opened (opening some has effects); checked
  // again on the open file, which may have been swapped in between.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::unexpected(last_error());
  if (!S_ISREG(st.st_mode)) return std::unexpected(not_a_regular_file(st.st_mode));
  // O_NONBLOCK: opening a FIFO does not wait for a writer.
  const int fd = open_retrying(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return std::unexpected(last_error());
  File file(fd);
  if (::fstat(fd, &st) != 0) return std::unexpected(last_error());
  if (!S_ISREG(st.st_mode)) return std::unexpected(not_a_regular_file(st.st_mode));
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    return std::unexpected(last_error());
  }
  if (stamp != nullptr) *stamp = stamp_from(st);
  return file;
}

OsResult<File> File::create_temp_beside(const std::filesystem::path& target,
                                        std::filesystem::path& temp_path) {
  static std::atomic<unsigned> counter{0};
  // A replaced regular file hands on its permission bits, never its special bits; a symbolic
  // link at the target is not followed.
  mode_t mode = 0666;
  bool keep_mode = false;
  struct stat st {};
  if (::lstat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
    mode = st.st_mode & 0777;
    keep_mode = true;
  }
  const std::string stem = ".ambrel-" + std::to_string(::getpid()) + "-";
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::filesystem::path candidate = target;
    candidate.replace_filename(stem + std::to_string(counter.fetch_add(1)) + ".part");
    if (candidate.native().size() >= PATH_MAX) return std::unexpected(error_of(ENAMETOOLONG));
    int fd;
    {
      // Its slot is taken before the file exists and armed once it does: an interrupt on any
      // thread sees the file only with its path.
      InterruptsHeld held;
      TemporarySlot* slot = take_slot();
      if (slot == nullptr) return std::unexpected(error_of(ending.load() ? EINTR : EMFILE));
      std::memcpy(slot->path, candidate.c_str(), candidate.native().size() + 1);
      fd = open_retrying(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
      slot->state.store(fd >= 0 ? slot_armed : slot_free);
    }
    if (fd >= 0) {
      // The creation mode went through the umask; the earlier file's bits are wanted exactly.
      if (keep_mode) (void)::fchmod(fd, mode);
      temp_path = std::move(candidate);
      return File(fd);
    }
    if (errno != EEXIST) return std::unexpected(last_error());
  }
  return std::unexpected(error_of(EEXIST));
}

OsResult<File> File::open_in_place(const std::filesystem::path& path) {
  // O_NOFOLLOW: a symbolic link fails; O_NONBLOCK and no O_TRUNC until the kind is known.
  const int fd = open_retrying(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return std::unexpected(last_error());
  File file(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::unexpected(last_error());
  if (!S_ISREG(st.st_mode)) return std::unexpected(not_a_regular_file(st.st_mode));
  if ((st.st_mode & 07000) != 0) (void)::fchmod(fd, st.st_mode & 0777);
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0 || ::ftruncate(fd, 0) != 0) {
    return std::unexpected(last_error());
  }
  return file;
}

OsResult<std::size_t> File::read_at(std::uint64_t offset, void* data, std::size_t size) noexcept {
  if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) return std::size_t{0};
#if AMBREL_TEST_HOOKS
  if (read_fault() != InjectedFault::None) return std::unexpected(error_of(EIO));
#endif
  for (;;) {
    const ssize_t n = ::pread(fd_of(handle_), data, size, static_cast<off_t>(offset));
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return std::unexpected(last_error());
  }
}

OsResult<std::size_t> File::write_at(std::uint64_t offset, const void* data, std::size_t size) noexcept {
  if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) {
    return std::unexpected(error_of(EFBIG));
  }
#if AMBREL_TEST_HOOKS
  switch (write_fault()) {
    case InjectedFault::None: break;
    case InjectedFault::Error: return std::unexpected(error_of(EIO));
    case InjectedFault::NothingWritten: return std::size_t{0};
  }
#endif
  for (;;) {
    const ssize_t n = ::pwrite(fd_of(handle_), data, size, static_cast<off_t>(offset));
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return std::unexpected(last_error());
  }
}

OsResult<void> File::reserve(std::uint64_t size) noexcept {
  if (size == 0) return {};
  if (size > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) {
    return std::unexpected(error_of(EFBIG));
  }
#if defined(__linux__)
  // Blocks beyond the end, the size unchanged (FALLOC_FL_KEEP_SIZE); read back as zeros.
  for (;;) {
    if (::fallocate(fd_of(handle_), FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(size)) == 0) return {};
    if (errno != EINTR) return std::unexpected(last_error());
  }
#else
  return std::unexpected(error_of(EOPNOTSUPP));
#endif
}

OsResult<FileStamp> File::stamp() noexcept {
  struct stat st {};
  if (::fstat(fd_of(handle_), &st) != 0) return std::unexpected(last_error());
  return stamp_from(st);
}

OsResult<void> File::close() noexcept {
  if (handle_ == invalid_handle) return {};
  const int fd = fd_of(handle_);
  handle_ = invalid_handle;
  // close(2) must not be retried on EINTR: the descriptor is gone either way.
  if (::close(fd) != 0 && errno != EINTR) return std::unexpected(last_error());
  return {};
}

OsResult<void> check_replaceable(const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return {};
    return std::unexpected(last_error());
  }
  if (S_ISLNK(st.st_mode)) return {};
  // A file without any write permission is read-only, also for a privileged process.
  if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) return std::unexpected(error_of(EACCES));
  if (::access(path.c_str(), W_OK) != 0) return std::unexpected(last_error());
  return {};
}

OsResult<void> replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  InterruptsHeld held;
  if (::rename(from.c_str(), to.c_str()) != 0) return std::unexpected(last_error());
  forget_temporary(from);
  return {};
}

void remove_file(const std::filesystem::path& path) noexcept {
  InterruptsHeld held;
  (void)::unlink(path.c_str());
  forget_temporary(path);
}

bool is_access_denied(const OsError& error) noexcept {
  return error.code == EACCES || error.code == EPERM;
}

}  // namespace norvik::platform
