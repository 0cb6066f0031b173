// POSIX streams: open(2) and read(2) until the end.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "norvik/platform/stream.hpp"

namespace norvik::platform {
namespace {

// Reads standard input or a named file whole into memory, both through one loop that stops with an
// error when a read fails or the caller's byte limit would be passed.
OsError error_of(int code) { return OsError{code, std::strerror(code)}; }

OsResult<std::string> read_to_end(int fd, std::size_t limit) {
  std::string bytes;
  char piece[65536];
  for (;;) {
    const ssize_t got = ::read(fd, piece, sizeof piece);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::unexpected(error_of(errno));
    if (got == 0) return bytes;
    // The held bytes never exceed limit, so the subtraction cannot wrap: with limit 10 and 8 held,
    // 2 more fit and 3 fail.
    if (static_cast<std::size_t>(got) > limit - bytes.size()) {
      return std::unexpected(
          OsError{0, "longer than " + std::to_string(limit) + " bytes"});
    }
    bytes.append(piece, static_cast<std::size_t>(got));
  }
}

}  // namespace

OsResult<std::string> read_standard_input(std::size_t limit) { return read_to_end(0, limit); }

OsResult<std::string> read_stream(const std::filesystem::path& path, std::size_t limit) {
  int fd = -1;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::unexpected(error_of(errno));
  // A failed read has already stored its errno here, so close cannot overwrite it.
  auto bytes = read_to_end(fd, limit);
  (void)::close(fd);
  return bytes;
}

}  // namespace norvik::platform
