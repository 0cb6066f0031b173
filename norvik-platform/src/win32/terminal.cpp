// Win32 console: the console mode (virtual-terminal processing), WriteConsoleW on a console and
// UTF-8 bytes on a file or pipe (standard output and error alike), the title, the screen-buffer information, and ReadConsoleInputW
// for the key press.
#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "norvik/platform/terminal.hpp"
#include "norvik/text/utf.hpp"
#include "../fatal_hooks.hpp"
#include "win32_text.hpp"

namespace norvik::platform {
namespace {

using win32::error_of;
using win32::last_error;

constexpr DWORD virtual_terminal_processing = 0x0004;
// White on black: what a reset returns to when the console's attributes cannot be read.
constexpr std::uint16_t default_attributes = 0x0007;
// WriteConsoleW may refuse very large buffers: text goes out in pieces of this many units.
constexpr std::size_t console_chunk = 8192;

bool usable(HANDLE handle) { return handle != nullptr && handle != INVALID_HANDLE_VALUE; }

bool read_console_mode(HANDLE handle, DWORD& mode) {
  return usable(handle) && ::GetConsoleMode(handle, &mode) != 0;
}

HANDLE stdout_handle() { return ::GetStdHandle(STD_OUTPUT_HANDLE); }

// Whether standard output is a console, examined once: lines then go out as UTF-16.
bool stdout_is_console() {
  static const bool console = [] {
    DWORD mode = 0;
    return read_console_mode(stdout_handle(), mode);
  }();
  return console;
}

OsResult<void> write_console(HANDLE handle, std::string_view utf8) {
  const std::u16string text = text::utf8_to_utf16(utf8);
  std::size_t done = 0;
  while (done < text.size()) {
    std::size_t count = std::min(text.size() - done, console_chunk);
    // A surrogate pair stays in one piece.
    if (done + count < text.size() && count > 1 && text[done + count - 1] >= 0xD800 &&
        text[done + count - 1] <= 0xDBFF) {
      --count;
    }
    DWORD written = 0;
    if (!::WriteConsoleW(handle, text.data() + done, static_cast<DWORD>(count), &written,
                         nullptr)) {
      return std::unexpected(last_error());
    }
    if (written == 0) return std::unexpected(error_of(ERROR_WRITE_FAULT));
    done += written;
  }
  return {};
}

OsResult<void> write_bytes(HANDLE handle, std::string_view bytes) {
  const char* data = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    DWORD written = 0;
    const auto count = static_cast<DWORD>(std::min<std::size_t>(left, 1u << 30));
    if (!::WriteFile(handle, data, count, &written, nullptr)) return std::unexpected(last_error());
    if (written == 0) return std::unexpected(error_of(ERROR_WRITE_FAULT));
    data += written;
    left -= written;
  }
  return {};
}

}  // namespace

StdoutFacts prepare_stdout() {
  StdoutFacts facts;
  HANDLE out = stdout_handle();
  DWORD mode = 0;
  if (!read_console_mode(out, mode)) return facts;
  facts.is_console = true;
  CONSOLE_SCREEN_BUFFER_INFO info{};
  facts.original_attributes =
      ::GetConsoleScreenBufferInfo(out, &info) ? info.wAttributes : default_attributes;
  if ((mode & virtual_terminal_processing) == 0 &&
      !::SetConsoleMode(out, mode | virtual_terminal_processing)) {
    facts.legacy_console = true;
  }
  return facts;
}

bool stdout_terminal_flag() {
  DWORD mode = 0;
  return read_console_mode(stdout_handle(), mode) && (mode & virtual_terminal_processing) != 0;
}

OsResult<void> write_stdout(std::string_view utf8) {
  HANDLE out = stdout_handle();
  if (!usable(out)) return std::unexpected(error_of(ERROR_INVALID_HANDLE));
  if (stdout_is_console()) return write_console(out, utf8);
  return write_bytes(out, utf8);
}

OsResult<void> write_stderr(std::string_view utf8) {
  HANDLE err = ::GetStdHandle(STD_ERROR_HANDLE);
  if (!usable(err)) return std::unexpected(error_of(ERROR_INVALID_HANDLE));
  DWORD mode = 0;
  if (read_console_mode(err, mode)) return write_console(err, utf8);
  return write_bytes(err, utf8);
}

// Every write goes straight to the system: nothing is held back.
OsResult<void> flush_stdout() { return {}; }

// Windows says ERROR_NO_DATA for a pipe whose reader has closed it; Wine ERROR_PIPE_NOT_CONNECTED.
bool is_reader_gone(const OsError& error) noexcept {
  return error.code == static_cast<int>(ERROR_NO_DATA) ||
         error.code == static_cast<int>(ERROR_BROKEN_PIPE) ||
         error.code == static_cast<int>(ERROR_PIPE_NOT_CONNECTED);
}

// 128 plus SIGPIPE's number (13): what a POSIX shell shows for a program its pipe's end ended.
void end_as_reader_gone() noexcept { end_process_now(141); }

void set_stdout_attributes(std::uint16_t attributes) {
  (void)::SetConsoleTextAttribute(stdout_handle(), attributes);
}

// The title goes to the console, not into the output: plain output stays plain.
void set_console_title(std::string_view utf8, bool /*plain_output*/) {
  const std::u16string title = text::utf8_to_utf16(utf8);
  (void)::SetConsoleTitleW(win32::as_wide(title).data());
}

void adjust_console_palette(const std::array<std::uint32_t, 8>* colour_table) {
  HANDLE out = stdout_handle();
  CONSOLE_SCREEN_BUFFER_INFOEX info{};
  info.cbSize = sizeof info;
  static_assert(sizeof info == 96, "the extended screen-buffer information is 96 bytes");
  // Nothing was read (standard output is no console): writing back an empty structure could
  // only do harm.
  if (!::GetConsoleScreenBufferInfoEx(out, &info)) return;
  // The system reports the window's right and bottom edges one less than it takes them back.
  info.srWindow.Right = static_cast<SHORT>(static_cast<std::uint16_t>(info.srWindow.Right) + 1u);
  info.srWindow.Bottom = static_cast<SHORT>(static_cast<std::uint16_t>(info.srWindow.Bottom) + 1u);
  if (colour_table != nullptr) {
    std::copy(colour_table->begin(), colour_table->end(), info.ColorTable);
  }
  (void)::SetConsoleScreenBufferInfoEx(out, &info);
}

// The prompt reads input records, which needs no change of the console's input mode: there is
// nothing to put back.
void restore_terminal_input() noexcept {}

void wait_for_key() {
  HANDLE in = ::GetStdHandle(STD_INPUT_HANDLE);
  DWORD mode = 0;
  if (!read_console_mode(in, mode)) return;  // no console to read a key from
  (void)::FlushConsoleInputBuffer(in);
  for (;;) {
    INPUT_RECORD record{};
    DWORD count = 0;
    // A failed read, or one that returns nothing, would fail again at once: stop waiting.
    if (!::ReadConsoleInputW(in, &record, 1, &count) || count == 0) return;
    if (record.EventType != KEY_EVENT) continue;
    const KEY_EVENT_RECORD& key = record.Event.KeyEvent;
    if (key_record_ends_wait(key.bKeyDown != 0, key.wVirtualKeyCode,
                             static_cast<char16_t>(key.uChar.UnicodeChar))) {
      return;
    }
  }
}

}  // namespace norvik::platform
