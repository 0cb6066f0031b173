#pragma once
// The process: its command line, its standard streams, its environment, its clock.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace norvik::platform {

// The command line as one UTF-16 string when the system keeps it that way (Windows; the
// program's own path when it is absent or empty). Nothing where the arguments arrive split.
std::optional<std::u16string> process_command_line();

// True where command-line programs answer "/?" with their usage text (Windows).
bool slash_question_asks_help() noexcept;

// True where no file name can hold "*" or "?" and a program expands such an argument itself,
// the shell passing it on as typed (Windows).
bool arguments_hold_wildcards() noexcept;

// Makes sure standard input, output and error are open (POSIX: a closed one becomes /dev/null),
// so that no file the program opens later can take their place.
void guard_standard_streams() noexcept;

struct EnvironmentValue {
  std::string text;           // UTF-8; a lossy form when the value is not valid Unicode
  bool valid_unicode = true;  // false when the system's value had to be repaired
};

// The value of an environment variable, or nothing when it is not set (set but empty is "").
std::optional<EnvironmentValue> environment_variable(std::string_view name);

// A monotonic high-resolution clock in nanoseconds from an arbitrary origin.
std::uint64_t monotonic_nanoseconds() noexcept;

}  // namespace norvik::platform
