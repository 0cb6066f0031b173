#pragma once
// What the fatal hooks of every system share.
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace norvik::platform {

// The message is built without allocating: the heap may be what failed.
class MessageBuffer {
 public:
  MessageBuffer& operator<<(std::string_view text) noexcept {
    for (const char c : text) {
      if (length_ + 1 < sizeof(text_)) text_[length_++] = c;
    }
    return *this;
  }
  MessageBuffer& hex(std::uintptr_t value, std::size_t minimum_digits = 1) noexcept {
    char digits[2 * sizeof(value)];
    std::size_t count = 0;
    do {
      digits[count++] = "0123456789abcdef"[value & 0xf];
      value >>= 4;
    } while ((value != 0 || count < minimum_digits) && count < sizeof digits);
    *this << "0x";
    while (count > 0) *this << std::string_view(&digits[--count], 1);
    return *this;
  }
  std::string_view view() const noexcept { return {text_, length_}; }

 private:
  char text_[1024] = {};
  std::size_t length_ = 0;
};

// Puts back the terminal input mode that the key-press prompt changed, if the process ends while
// it waits (each system's terminal code). Safe inside a signal handler.
void restore_terminal_input() noexcept;

// Removes every temporary file still being written, on every thread, and lets no new one be
// made: what an internal error does before the process ends (each system's file code). Safe
// inside a signal handler; it never waits for long on a thread that has stopped.
void remove_temporary_files_in_flight() noexcept;

// The size of the alternate stack on which the POSIX fault hooks build their report: room for
// symbol lookup and demangling. Every thread has one (the main thread's is made with the hooks).
inline constexpr std::size_t fault_stack_size = 256 * 1024;

// Waits for ever: what a thread does that fails while another thread reports the first internal
// error, which ends the process (each system's threads code).
[[noreturn]] void park_this_thread() noexcept;

// Ends the process at once with `status`, running nothing more (each system's threads code):
// POSIX _Exit; on Windows the other threads are ended and waited for, then TerminateProcess on
// itself, since ExitProcess (what _Exit does there) runs every library's detach code after
// stopping the other threads wherever they are, which may wait for ever on a lock one held.
[[noreturn]] void end_process_now(int status) noexcept;

// The std::terminate handler: reports the exception that nothing caught (its what() text where
// it is a std::exception) as an internal error.
[[noreturn]] void report_uncaught_exception() noexcept;

}  // namespace norvik::platform
