/*
 * Provokes five kinds of fatal error, each in a child process, and checks that the handler got the
 * expected message and the process ended with status 101. The handler prints to stderr and the
 * death tests match that text, so its format and their patterns must change together. The other
 * tests run in the test process itself and cover caught exceptions and captured backtraces.
 */
#include <gtest/gtest.h>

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

// Volatile twice over, so the compiler must load the pointer and carry out the store; the address
// 0x10 returns in the expected message.
volatile int* volatile nowhere = reinterpret_cast<volatile int*>(std::uintptr_t{0x10});

// Holds the line of fail_with_message, which must therefore stay on the very next line with
// nothing put between.
constexpr int fatal_line = __LINE__ + 1;
[[noreturn]] void fail_with_message() { fatal("broken invariant"); }

void throw_from(const char* message) { throw std::runtime_error(message); }

// Recursion deep enough to overflow the stack.
int overflow(int depth) {
  if (depth > 1'000'000'000) return 0;
  // The volatile array keeps about 1 KiB in each frame, and reading it after the call keeps the
  // recursion from becoming a loop.
  volatile char frame[1024];
  frame[0] = static_cast<char>(depth);
  return overflow(depth + 1) + frame[0];
}

// Each kind of internal error, in a child process of its own.
TEST(FatalDeathTest, EveryKindOfInternalErrorReachesTheHandlerAndEndsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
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
      "handled \\[fatal exception EXCEPTION_ACCESS_VIOLATION \\(invalid memory reference\\) "
      "code 0xc0000005 writing address 0x10\\]");
  EXPECT_EXIT(
      {
        install();
        std::abort();
      },
      ::testing::ExitedWithCode(101), "handled \\[abort\\(\\) called\\]");
  EXPECT_EXIT(
      {
        install();
        // The test framework catches what escapes the statement; a noexcept frame does not.
        [] noexcept { throw_from("nobody caught me"); }();
      },
      ::testing::ExitedWithCode(101), "handled \\[uncaught exception: nobody caught me\\]");
  // The pattern stops before the closing bracket, so whatever follows the name is accepted.
  EXPECT_EXIT(
      {
        install();
        (void)overflow(0);
      },
      ::testing::ExitedWithCode(101),
      "handled \\[fatal exception EXCEPTION_STACK_OVERFLOW \\(stack overflow\\)");
}

TEST(FatalDeathTest, CaughtExceptionsStillWorkWithTheHooksInstalled) {
  install();
  bool caught = false;
  try {
    throw_from("caught");
  } catch (const std::runtime_error& error) {
    caught = std::string(error.what()) == "caught";
  }
  EXPECT_TRUE(caught);
}

// Kept out of line so that it has a frame of its own, which the test expects first.
[[gnu::noinline]] std::optional<std::vector<BacktraceFrame>> capture_here() {
  return capture_backtrace();
}

TEST(Backtrace, NamesModulesAndFunctionsFromTheSymbolTable) {
  auto frames = capture_here();
  ASSERT_TRUE(frames.has_value());
  ASSERT_FALSE(frames->empty());
  EXPECT_TRUE((*frames)[0].module.ends_with("norvik-platform-tests.exe")) << (*frames)[0].module;
  EXPECT_NE((*frames)[0].function.find("capture_here"), std::string::npos)
      << (*frames)[0].function;
  EXPECT_GT((*frames)[0].module_offset, 0u);
  bool found_test_body = false;
  for (const auto& frame : *frames) {
    EXPECT_GE(frame.address, 0x10000u);
    // The framework builds this class name from the suite and test names, so renaming the test
    // means changing it here.
    if (frame.function.find("Backtrace_NamesModulesAndFunctionsFromTheSymbolTable_Test::TestBody") !=
        std::string::npos) {
      found_test_body = true;
    }
  }
  EXPECT_TRUE(found_test_body);
}

}  // namespace
}  // namespace norvik::platform
