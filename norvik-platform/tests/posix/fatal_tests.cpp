// What only POSIX reports: fault signals beyond those every system has, each named.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <string>

#include "norvik/platform/fatal.hpp"

namespace norvik::platform {
namespace {

void print_to_stderr(const FatalError& error) noexcept {
  // The precision limits printing to message.size() characters, so the message needs no
  // terminating null.
  std::fprintf(stderr, "handled [%.*s]\n", static_cast<int>(error.message.size()),
               error.message.data());
  std::fflush(stderr);
}

TEST(FatalSignalDeathTest, EachFaultSignalIsNamed) {
  const struct {
    int signal_number;
    const char* expected;
  } cases[] = {
      {SIGBUS, "handled \\[fatal signal SIGBUS \\(bus error\\)\\]"},
      {SIGFPE, "handled \\[fatal signal SIGFPE \\(arithmetic exception\\)\\]"},
      {SIGILL, "handled \\[fatal signal SIGILL \\(illegal instruction\\)\\]"},
  };
  for (const auto& c : cases) {
    // The statement runs in a child process, so neither the handler nor the signal touches the
    // test runner. ExitedWithCode(101) also rejects a child killed by the signal itself: the hooks
    // must catch it and exit normally.
    EXPECT_EXIT(
        {
          set_fatal_handler(print_to_stderr);
          install_fatal_hooks();
          std::raise(c.signal_number);
        },
        ::testing::ExitedWithCode(101), c.expected)
        << c.signal_number;
  }
}

}  // namespace
}  // namespace norvik::platform
