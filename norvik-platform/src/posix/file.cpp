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

#include "norvik/platform/file.hpp"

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

int open_retrying(const char* path, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::open(path, flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// ---- The temporary file an interrupt removes ------------------------------------------------
//
// Its path is kept in a buffer made before any signal can come, so the handler only reads it
// and calls unlink(2), both safe in a signal handler. The main code changes it only while the
// interrupt signals are blocked, so the handler never sees it half-written.

constexpr int interrupt_signals[] = {SIGINT, SIGTERM, SIGHUP};

char pending_temporary[PATH_MAX];
volatile sig_atomic_t pending_registered = 0;

// Blocks the interrupt signals for its lifetime; one that comes meanwhile waits until the end.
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

// One output is written at a time: the first temporary file registered stays until it is gone.
void register_temporary(const std::string& path) noexcept {
  if (pending_registered != 0 || path.size() >= sizeof pending_temporary) return;
  std::memcpy(pending_temporary, path.c_str(), path.size() + 1);
  pending_registered = 1;
}

void forget_temporary(const std::filesystem::path& path) noexcept {
  if (pending_registered != 0 && std::strcmp(pending_temporary, path.c_str()) == 0) {
    pending_registered = 0;
  }
}

extern "C" void remove_temporary_then_resignal(int signal_number) {
  if (pending_registered != 0) (void)::unlink(pending_temporary);
  // SA_RESETHAND made the default action current again: it runs once this handler returns.
  (void)::raise(signal_number);
}

}  // namespace

void remove_temporary_file_on_interrupt() noexcept {
  struct sigaction action {};
  action.sa_handler = remove_temporary_then_resignal;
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

OsResult<File> File::open_read(const std::filesystem::path& path) {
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
    if (candidate.native().size() >= sizeof pending_temporary) {
      return std::unexpected(error_of(ENAMETOOLONG));
    }
    int fd;
    {
      // Created and registered as one step: an interrupt sees the file only with its path.
      InterruptsHeld held;
      fd = open_retrying(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
      if (fd >= 0) register_temporary(candidate.native());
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

OsResult<std::uint64_t> File::size() noexcept {
  struct stat st {};
  if (::fstat(fd_of(handle_), &st) != 0) return std::unexpected(last_error());
  return static_cast<std::uint64_t>(st.st_size);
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
