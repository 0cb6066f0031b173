#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "norvik/platform/backtrace.hpp"
#include "norvik/platform/fatal.hpp"

namespace norvik::platform {
namespace {

// Shows what reached the handler on stderr, for the death tests to match.
void print_to_stderr(const FatalError& error) noexcept {
  std::fprintf(stderr, "handled [%.*s] at line %u\n", static_cast<int>(error.message.size()),
               error.message.data(), static_cast<unsigned>(error.location.line()));
  std::fflush(stderr);
}

void install() {
  set_fatal_handler(print_to_stderr);
  install_fatal_hooks();
}

// A fault the optimiser cannot remove, at an address that is never mapped (not null, which the
// undefined-behaviour sanitizer would report first).
volatile int* volatile nowhere = reinterpret_cast<volatile int*>(std::uintptr_t{0x10});

constexpr int fatal_line = __LINE__ + 1;
[[noreturn]] void fail_with_message() { fatal("broken invariant"); }

void throw_from(const char* message) { throw std::runtime_error(message); }

TEST(FatalDeathTest, EveryKindOfInternalErrorReachesTheHandlerAndEndsTheProcess) {
  EXPECT_EXIT(
      {
        install();
        fail_with_message();
      },
      ::testing::ExitedWithCode(101),
      "handled \\[broken invariant\\] at line " + std::to_string(fatal_line));
  EXPECT_EXIT(
      {
        install();
        *nowhere = 1;
      },
      ::testing::ExitedWithCode(101),
      "handled \\[fatal signal SIGSEGV \\(invalid memory reference\\) at address 0x10\\]");
  EXPECT_EXIT(
      {
        install();
        std::raise(SIGBUS);
      },
      ::testing::ExitedWithCode(101), "handled \\[fatal signal SIGBUS \\(bus error\\)\\]");
  EXPECT_EXIT(
      {
        install();
        std::abort();
      },
      ::testing::ExitedWithCode(101), "handled \\[fatal signal SIGABRT \\(aborted\\)\\]");
  EXPECT_EXIT(
      {
        install();
        // The test framework catches what escapes the statement; a noexcept frame does not.
        [] noexcept { throw_from("nobody caught me"); }();
      },
      ::testing::ExitedWithCode(101), "handled \\[uncaught exception: nobody caught me\\]");
}

// Recursion deep enough to overflow the stack: only an alternate signal stack can report it.
int overflow(int depth) {
  if (depth > 1'000'000'000) return 0;
  volatile char frame[1024];
  frame[0] = static_cast<char>(depth);
  return overflow(depth + 1) + frame[0];
}

TEST(FatalDeathTest, StackOverflowIsReportedFromTheAlternateStack) {
  EXPECT_EXIT(
      {
        install();
        (void)overflow(0);
      },
      ::testing::ExitedWithCode(101), "handled \\[fatal signal SIGSEGV");
}

TEST(FatalDeathTest, WithoutAHandlerTheErrorGoesToStandardError) {
  EXPECT_EXIT(fail_with_message(), ::testing::ExitedWithCode(101),
              "^panicked at norvik-platform/tests/posix/fatal_tests.cpp:" +
                  std::to_string(fatal_line) + ":[0-9]+:\nbroken invariant\n$");
}

TEST(FatalDeathTest, ASecondFailureInsideTheHandlerEndsAtOnce) {
  EXPECT_EXIT(
      {
        set_fatal_handler([](const FatalError&) noexcept {
          std::fprintf(stderr, "first\n");
          fatal("second");
        });
        fatal("first");
      },
      ::testing::ExitedWithCode(101), "^first\n$");
}

[[gnu::noinline]] std::optional<std::vector<BacktraceFrame>> capture_here() {
  return capture_backtrace();
}

TEST(Backtrace, NamesTheCallingFunctions) {
  auto frames = capture_here();
  ASSERT_TRUE(frames.has_value());
  ASSERT_FALSE(frames->empty());
  EXPECT_FALSE((*frames)[0].module.empty());
#if NORVIK_HAVE_LIBBACKTRACE
  // Functions with internal linkage are named from the debug information only.
  EXPECT_NE((*frames)[0].function.find("capture_here"), std::string::npos)
      << (*frames)[0].function;
#endif
  bool found_test_body = false;
  for (const auto& frame : *frames) {
    if (frame.function.find("Backtrace_NamesTheCallingFunctions_Test::TestBody") !=
        std::string::npos) {
      found_test_body = true;
#if NORVIK_TESTS_HAVE_DEBUG_INFO
      EXPECT_TRUE(frame.file.ends_with("fatal_tests.cpp")) << frame.file;
      EXPECT_GT(frame.line, 0u);
#endif
    }
  }
  EXPECT_TRUE(found_test_body);
}

}  // namespace
}  // namespace norvik::platform
