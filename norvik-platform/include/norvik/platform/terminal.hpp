#pragma once
// The console the program runs in: standard output and error, the window title, the colour table
// and one key press on standard input. Text is UTF-8 here; each system writes it its own way.
#include <array>
#include <cstdint>
#include <string_view>

#include "norvik/platform/os_error.hpp"

namespace norvik::platform {

// What standard output is, examined once by prepare_stdout.
struct StdoutFacts {
  bool is_console = false;      // a terminal (POSIX) or a console (Windows)
  bool legacy_console = false;  // a console that cannot be made to process escape sequences
  std::uint16_t original_attributes = 0;  // the console's text attributes at examination
};

// Examines standard output and, on a console, switches on escape-sequence processing where
// it can. From then on a write to a closed pipe fails with an error instead of ending the
// process. Call once, before the first write.
StdoutFacts prepare_stdout();

// True when standard output processes escape sequences with RGB colours: a console whose mode
// has virtual-terminal processing (Windows), a terminal (POSIX).
bool stdout_terminal_flag();

// Writes all of `utf8`; on failure, the system's error.
OsResult<void> write_stdout(std::string_view utf8);
// Writes all of `utf8` to standard error, as write_stdout writes to standard output: on a
// Windows console as text (a console would read bytes in its own code page), elsewhere as the
// UTF-8 bytes. Its mode is left as it is.
OsResult<void> write_stderr(std::string_view utf8);
// Hands anything still held back to the system.
OsResult<void> flush_stdout();
// True when a write to standard output failed because nothing reads it any more: the reader of
// its pipe has gone (POSIX: EPIPE; Windows: the pipe is closed or being closed).
bool is_reader_gone(const OsError& error) noexcept;
// Ends the process without a word, as `git` ends when its reader goes away (and `ls`, unless
// SIGPIPE is ignored): POSIX: by SIGPIPE, its default action made current first, so also when
// whoever started us ignored it; Windows, which has no such signal: with status 141, the number
// POSIX shells give that end.
[[noreturn]] void end_as_reader_gone() noexcept;
// Sets the text attributes of a legacy console (Windows); does nothing elsewhere.
void set_stdout_attributes(std::uint16_t attributes);

// Sets the window title. POSIX: the terminal's title sequence, written only when standard output
// is a terminal and the output is not plain (plain output holds no escape sequence at all).
// Windows: through the console itself, in every output mode. Failures are ignored.
void set_console_title(std::string_view utf8, bool plain_output);

// Rewrites the console's screen-buffer information: the window grows by one column and one row
// as Windows reports it, and colour-table entries 0 to 7 become `colour_table` when given
// (0x00BBGGRR). Failures are ignored. Terminals have no such table: nothing happens there.
void adjust_console_palette(const std::array<std::uint32_t, 8>* colour_table);

// Discards input typed so far, then waits for one key press on standard input, without echo.
// A whole escape sequence (an arrow, F5) is one key; modifier keys alone are none. Returns at
// once when standard input is not a console or cannot be read. The input mode is restored on
// every path.
void wait_for_key();

// The console's key rule (Windows input records): a key press, or any record of Alt (virtual key
// 0x12, pressed or released: its release delivers a character typed as Alt plus keypad code),
// ends the wait when it carries a character, or when it carries none and is not Shift, Ctrl,
// Alt, Caps Lock, Num Lock or Scroll Lock.
bool key_record_ends_wait(bool key_down, std::uint16_t virtual_key, char16_t character) noexcept;

}  // namespace norvik::platform
