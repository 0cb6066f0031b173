#pragma once
// What the fatal hooks of every system share.

namespace norvik::platform {

// The std::terminate handler: reports the exception that nothing caught (its what() text where
// it is a std::exception) as an internal error.
[[noreturn]] void report_uncaught_exception() noexcept;

}  // namespace norvik::platform
