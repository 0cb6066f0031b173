// POSIX resources: getrusage(2), getrlimit(2), and what Linux's /proc tells of the process's
// mappings and descriptors.
#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "norvik/platform/resources.hpp"

namespace norvik::platform {
namespace {

// The soft limit of `resource`, or nothing when there is none.
std::optional<std::uint64_t> soft_limit(int resource) {
  rlimit limit{};
  if (::getrlimit(resource, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return std::nullopt;
  return static_cast<std::uint64_t>(limit.rlim_cur);
}

// The address space mapped now: the first field of /proc/self/statm, in pages.
std::optional<std::uint64_t> mapped_bytes() {
  const int fd = ::open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  char text[128];
  const ssize_t length = ::read(fd, text, sizeof text - 1);
  (void)::close(fd);
  if (length <= 0) return std::nullopt;
  text[length] = '\0';
  char* end = nullptr;
  const unsigned long long pages = std::strtoull(text, &end, 10);
  if (end == text) return std::nullopt;
  return pages * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
}

// The descriptors open now: the entries of /proc/self/fd (less the one that lists them), or
// where that cannot be listed, those below `limit` that fcntl(2) finds.
std::uint64_t open_descriptors(std::uint64_t limit) {
  if (DIR* listing = ::opendir("/proc/self/fd")) {
    std::uint64_t count = 0;
    while (const dirent* entry = ::readdir(listing)) {
      if (entry->d_name[0] != '.') ++count;
    }
    (void)::closedir(listing);
    return count > 0 ? count - 1 : 0;
  }
  std::uint64_t count = 0;
  for (std::uint64_t fd = 0; fd < limit && fd < 65536; ++fd) {
    if (::fcntl(static_cast<int>(fd), F_GETFD) != -1) ++count;
  }
  return count;
}

std::uint64_t left(std::uint64_t limit, std::uint64_t used) {
  return limit > used ? limit - used : 0;
}

}  // namespace

std::uint64_t peak_resident_bytes() noexcept {
  rusage usage{};
  if (::getrusage(RUSAGE_SELF, &usage) != 0) return 0;
  return static_cast<std::uint64_t>(usage.ru_maxrss) * 1024;  // Linux reports KiB
}

ResourceRoom resource_room() noexcept {
  ResourceRoom room;
  if (const auto limit = soft_limit(RLIMIT_AS)) {
    // Mappings unknown: as if all of it were taken, the most careful reading.
    room.address_space = left(*limit, mapped_bytes().value_or(*limit));
  }
  if (const auto limit = soft_limit(RLIMIT_NOFILE)) {
    room.open_files = left(*limit, open_descriptors(*limit));
  }
  if (const auto limit = soft_limit(RLIMIT_NPROC); limit && ::geteuid() != 0) {
    room.threads = left(*limit, 1);  // this process; counting the user's others costs too much
  }
  return room;
}

void take_open_file_allowance() noexcept {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
  // No limit at all cannot be the soft one of open files: the system's own bound stays.
  if (limit.rlim_max == RLIM_INFINITY) return;
  limit.rlim_cur = limit.rlim_max;
  (void)::setrlimit(RLIMIT_NOFILE, &limit);
}

int out_of_memory_code() noexcept { return ENOMEM; }

bool is_resource_shortage(int code) noexcept {
  return code == ENOMEM || code == EMFILE || code == ENFILE || code == ENOSPC || code == EDQUOT;
}

}  // namespace norvik::platform
