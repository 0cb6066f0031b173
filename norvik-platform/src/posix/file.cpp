// POSIX files: open(2), read(2), write(2), rename(2).
#include <fcntl.h>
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

}  // namespace

OsResult<File> File::open_read(const std::filesystem::path& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::unexpected(last_error());
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd);
    return std::unexpected(error_of(EISDIR));
  }
  return File(fd);
}

OsResult<File> File::create_temp_beside(const std::filesystem::path& target,
                                        std::filesystem::path& temp_path) {
  static std::atomic<unsigned> counter{0};
  const std::string stem = "." + target.filename().native() + ".part-" + std::to_string(::getpid());
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::filesystem::path candidate = target;
    candidate.replace_filename(stem + "-" + std::to_string(counter.fetch_add(1)));
    int fd;
    do {
      fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd >= 0) {
      // A replaced file keeps its permissions.
      struct stat st {};
      if (::stat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        (void)::fchmod(fd, st.st_mode & 07777);
      }
      temp_path = std::move(candidate);
      return File(fd);
    }
    if (errno != EEXIST) return std::unexpected(last_error());
  }
  return std::unexpected(error_of(EEXIST));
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
  if (::stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return {};
    return std::unexpected(last_error());
  }
  // A file without any write permission is read-only, also for a privileged process.
  if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) return std::unexpected(error_of(EACCES));
  if (::access(path.c_str(), W_OK) != 0) return std::unexpected(last_error());
  return {};
}

OsResult<void> replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return std::unexpected(last_error());
  return {};
}

void remove_file(const std::filesystem::path& path) noexcept { (void)::unlink(path.c_str()); }

}  // namespace norvik::platform
