// POSIX process: argv arrives split, getenv(3), clock_gettime(2).
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "norvik/platform/process.hpp"
#include "norvik/text/utf.hpp"

namespace norvik::platform {

std::optional<std::u16string> process_command_line() { return std::nullopt; }

bool slash_question_asks_help() noexcept { return false; }

// A POSIX shell expands wildcards before the program starts, so one still present in an argument
// is literal text.
bool arguments_hold_wildcards() noexcept { return false; }

// Fills closed descriptors 0 to 2, lest a file opened later land on one and receive what is
// printed to standard output or error.
void guard_standard_streams() noexcept {
  // Ascending, so that the lower descriptors are already filled when a higher one is opened.
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // open(2) takes the lowest free descriptor, which is this one.
    const int opened = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (opened >= 0 && opened != fd) {
      (void)::dup2(opened, fd);
      (void)::close(opened);
    }
  }
}

std::optional<EnvironmentValue> environment_variable(std::string_view name) {
  // A string_view need not end in a null character, which getenv(3) requires.
  const std::string terminated(name);
  const char* value = std::getenv(terminated.c_str());
  if (value == nullptr) return std::nullopt;
  const std::string_view bytes(value);
  if (text::is_valid_utf8(bytes)) return EnvironmentValue{std::string(bytes), true};
  // False marks text that no longer matches the variable's bytes exactly.
  return EnvironmentValue{text::utf8_lossy(bytes), false};
}

std::uint64_t monotonic_nanoseconds() noexcept {
  timespec now{};
  (void)::clock_gettime(CLOCK_MONOTONIC, &now);
  // Widened before multiplying: 2 s and 5 ns give 2'000'000'005.
  return static_cast<std::uint64_t>(now.tv_sec) * 1'000'000'000u +
         static_cast<std::uint64_t>(now.tv_nsec);
}

}  // namespace norvik::platform
