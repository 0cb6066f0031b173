#pragma once
// Internal errors: broken invariants end the process through one installable handler.
#include <source_location>
#include <string_view>

namespace norvik::platform {

struct FatalError {
  std::string_view message;  // may be empty
  std::source_location location;
};

// Called once on the failing thread; it must not throw. It may return: the process then
// ends with a non-zero status and no message of its own.
using FatalHandler = void (*)(const FatalError& error) noexcept;

void set_fatal_handler(FatalHandler handler) noexcept;

// Ends the process after calling the installed handler.
[[noreturn]] void fatal(std::string_view message,
                        std::source_location where = std::source_location::current()) noexcept;

// Ends the process at once with a non-zero status, printing nothing.
[[noreturn]] void terminate_process() noexcept;

// Routes the other internal errors to fatal(): an uncaught exception, and the system's fatal
// faults (POSIX: SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, handled on an alternate stack).
void install_fatal_hooks() noexcept;

}  // namespace norvik::platform

// Checks an invariant; on failure ends the process through the fatal-error handler.
#define NORVIK_CHECK(condition, message)                                   \
  do {                                                                     \
    if (!(condition)) [[unlikely]] ::norvik::platform::fatal((message));  \
  } while (false)
