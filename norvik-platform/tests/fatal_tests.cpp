// Internal errors as every system promises them: each kind reaches the installed handler and
// ends the process, and a backtrace names the calling functions.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "norvik/platform/backtrace.hpp"
#include "norvik/platform/fatal.hpp"

namespace norvik::platform {
namespace {

// What each system calls the faults it reports (patterns for the death tests).
#if defined(_WIN32)
constexpr const char* invalid_write_message =
    "fatal exception EXCEPTION_ACCESS_VIOLATION \\(invalid memory reference\\) code 0xc0000005 "
    "writing address 0x10";
constexpr const char* abort_message = "abort\\(\\) called";
constexpr const char* stack_overflow_message =
    "fatal exception EXCEPTION_STACK_OVERFLOW \\(stack overflow\\)";
#else
constexpr const char* invalid_write_message =
    "fatal signal SIGSEGV \\(invalid memory reference\\) at address 0x10";
constexpr const char* abort_message = "fatal signal SIGABRT \\(aborted\\)";
constexpr const char* stack_overflow_message = "fatal signal SIGSEGV";
#endif

// Functions with internal linkage are named from the executable's symbol table on Windows; on
// POSIX only from the debug information, through libbacktrace.
#if defined(_WIN32) || NORVIK_HAVE_LIBBACKTRACE
constexpr bool local_functions_named = true;
#else
constexpr bool local_functions_named = false;
#endif

// Shows what reached the handler on standard error, for the death tests to match.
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

// Recursion deep enough to overflow the stack: only a stack of the handler's own can report it.
int overflow(int depth) {
  if (depth > 1'000'000'000) return 0;
  volatile char frame[1024];
  frame[0] = static_cast<char>(depth);
  return overflow(depth + 1) + frame[0];
}

class FatalDeathTest : public ::testing::Test {
 protected:
  // Every death test starts a fresh process (the only kind Windows has).
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(FatalDeathTest, EveryKindOfInternalErrorReachesTheHandlerAndEndsTheProcess) {
  const struct {
    const char* label;
    void (*fail)();
    std::string expected;
  } cases[] = {
      {"broken invariant", [] { fail_with_message(); },
       "handled \\[broken invariant\\] at line " + std::to_string(fatal_line)},
      {"invalid write", [] { *nowhere = 1; },
       std::string("handled \\[") + invalid_write_message + "\\]"},
      {"abort", [] { std::abort(); }, std::string("handled \\[") + abort_message + "\\]"},
      // The test framework catches what escapes the statement; a noexcept frame does not.
      {"uncaught exception", [] { [] noexcept { throw_from("nobody caught me"); }(); },
       "handled \\[uncaught exception: nobody caught me\\]"},
      {"stack overflow", [] { (void)overflow(0); },
       std::string("handled \\[") + stack_overflow_message},
  };
  for (const auto& c : cases) {
    EXPECT_EXIT(
        {
          install();
          c.fail();
        },
        ::testing::ExitedWithCode(101), c.expected)
        << c.label;
  }
}

TEST_F(FatalDeathTest, WithoutAHandlerTheErrorGoesToStandardError) {
  // \s: Windows ends the lines of standard error with a carriage return too.
  EXPECT_EXIT(fail_with_message(), ::testing::ExitedWithCode(101),
              "^panicked at norvik-platform/tests/fatal_tests.cpp:" + std::to_string(fatal_line) +
                  ":.+:\\s+broken invariant\\s+$");
}

TEST_F(FatalDeathTest, ASecondFailureInsideTheHandlerEndsAtOnce) {
  EXPECT_EXIT(
      {
        set_fatal_handler([](const FatalError&) noexcept {
          std::fprintf(stderr, "first\n");
          fatal("second");
        });
        fatal("first");
      },
      ::testing::ExitedWithCode(101), "^first\\s+$");
}

TEST_F(FatalDeathTest, ExceptionsThatAreCaughtStillWorkWithTheHooksInstalled) {
  EXPECT_EXIT(
      {
        install();
        try {
          throw_from("caught");
        } catch (const std::runtime_error& error) {
          std::exit(std::string(error.what()) == "caught" ? 7 : 1);
        }
        std::exit(2);
      },
      ::testing::ExitedWithCode(7), "");
}

// A frame as the test keeps it, its texts copied.
struct Frame {
  std::uintptr_t address;
  std::string function, file, module;
  std::uint32_t line;
  std::uintptr_t module_offset;
};

void keep(void* context, const BacktraceFrame& frame) noexcept {
  static_cast<std::vector<Frame>*>(context)->push_back(
      Frame{frame.address, std::string(frame.function), std::string(frame.file),
            std::string(frame.module), frame.line, frame.module_offset});
}

[[gnu::noinline]] std::optional<std::vector<Frame>> capture_here() {
  std::vector<Frame> frames;
  if (!capture_backtrace(keep, &frames)) return std::nullopt;
  return frames;
}

TEST(Backtrace, NamesTheCallingFunctionsAndTheirModule) {
  auto frames = capture_here();
  ASSERT_TRUE(frames.has_value());
  ASSERT_FALSE(frames->empty());
  const Frame& first = (*frames)[0];
  EXPECT_EQ(std::filesystem::path(first.module).stem(), "norvik-platform-tests") << first.module;
  EXPECT_GT(first.module_offset, 0u);
  if (local_functions_named) {
    EXPECT_NE(first.function.find("capture_here"), std::string::npos) << first.function;
  }
  bool found_test_body = false;
  for (const auto& frame : *frames) {
    EXPECT_GE(frame.address, 0x10000u);
    if (frame.function.find("Backtrace_NamesTheCallingFunctionsAndTheirModule_Test::TestBody") !=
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
