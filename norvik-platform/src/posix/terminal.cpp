// POSIX terminal: isatty(3), write(2), and termios(3) raw mode for the key press.
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "norvik/platform/terminal.hpp"
#include "../fatal_hooks.hpp"
#include "fault_signals.hpp"

namespace norvik::platform {
namespace {

OsError error_of(int code) { return OsError{code, std::strerror(code)}; }

// Waits until `fd` can take more bytes (a standard stream may have been left non-blocking).
void wait_writable(int fd) {
  pollfd entry{fd, POLLOUT, 0};
  while (::poll(&entry, 1, -1) < 0 && errno == EINTR) {
  }
}

OsResult<void> write_all(int fd, std::string_view bytes) {
  const char* data = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    const ssize_t written = ::write(fd, data, left);
    if (written < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        wait_writable(fd);
        continue;
      }
      return std::unexpected(error_of(errno));
    }
    if (written == 0) return std::unexpected(error_of(EIO));
    data += written;
    left -= static_cast<std::size_t>(written);
  }
  return {};
}

}  // namespace

StdoutFacts prepare_stdout() {
  // A write into a closed pipe then fails with EPIPE (reported as an internal error) instead of
  // ending the process without a word.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  (void)::sigaction(SIGPIPE, &ignore, nullptr);
  return StdoutFacts{.is_console = ::isatty(STDOUT_FILENO) == 1};
}

bool stdout_terminal_flag() { return ::isatty(STDOUT_FILENO) == 1; }

OsResult<void> write_stdout(std::string_view utf8) { return write_all(STDOUT_FILENO, utf8); }

OsResult<void> write_stderr(std::string_view utf8) { return write_all(STDERR_FILENO, utf8); }

// Every write goes straight to the system: nothing is held back.
OsResult<void> flush_stdout() { return {}; }

bool is_reader_gone(const OsError& error) noexcept { return error.code == EPIPE; }

void end_as_reader_gone() noexcept {
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  sigemptyset(&default_action.sa_mask);
  (void)::sigaction(SIGPIPE, &default_action, nullptr);
  sigset_t pipe_signal;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  (void)::pthread_sigmask(SIG_UNBLOCK, &pipe_signal, nullptr);
  (void)::raise(SIGPIPE);
  // Not reached: the default action of SIGPIPE ends the process.
  std::_Exit(128 + SIGPIPE);
}

void set_stdout_attributes(std::uint16_t) {}

void set_console_title(std::string_view utf8, bool plain_output) {
  if (plain_output || ::isatty(STDOUT_FILENO) != 1) return;
  std::string sequence = "\x1b]0;";
  // A control character would end or break the sequence.
  for (const char c : utf8) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte != 0x7f) sequence += c;
  }
  sequence += '\a';
  (void)write_stdout(sequence);
}

void adjust_console_palette(const std::array<std::uint32_t, 8>*) {}

namespace {

// The terminal mode to put back if the process ends while the key is awaited.
termios mode_to_restore{};
volatile sig_atomic_t raw_mode_active = 0;

// Signals that end the process while the key is awaited: they restore the terminal first.
constexpr int waited_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
// Faults (fault_signals) restore it too: through the fatal hooks where they are installed
// (fatal() restores it), otherwise here, as long as nothing else handles them.

extern "C" void restore_then_resignal(int signal_number) {
  restore_terminal_input();
  // SA_RESETHAND made the default action current again: it runs once this handler returns.
  (void)::raise(signal_number);
}

// The bytes of one key (an escape sequence, a UTF-8 character) arrive together; a longer gap
// means the key is complete.
constexpr int key_gap_ms = 40;

bool read_byte(int fd, unsigned char& byte) {
  for (;;) {
    const ssize_t n = ::read(fd, &byte, 1);
    if (n == 1) return true;
    if (n < 0 && errno == EINTR) continue;
    return false;
  }
}

bool next_byte_of_key(int fd, unsigned char& byte) {
  pollfd entry{fd, POLLIN, 0};
  for (;;) {
    const int ready = ::poll(&entry, 1, key_gap_ms);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0 || (entry.revents & POLLIN) == 0) return false;
    return read_byte(fd, byte);
  }
}

// Reads the rest of the key that began with `first`, so none of it is left for the shell.
void consume_rest_of_key(int fd, unsigned char first) {
  unsigned char byte = 0;
  if (first == 0x1b) {
    if (!next_byte_of_key(fd, byte)) return;  // Escape alone
    if (byte == '[') {
      // Control sequence: parameter and intermediate bytes up to a final byte in 0x40-0x7E.
      // The Linux console sends F1-F5 as ESC [ [ letter.
      for (int i = 0; i < 32 && next_byte_of_key(fd, byte); ++i) {
        if (i == 0 && byte == '[') {
          (void)next_byte_of_key(fd, byte);
          return;
        }
        if (byte >= 0x40 && byte <= 0x7e) return;
      }
      return;
    }
    if (byte == 'O') {  // F1-F4 and the keypad in application mode
      (void)next_byte_of_key(fd, byte);
      return;
    }
    first = byte;  // Alt with a key: the key follows the escape
  }
  const int continuation = first >= 0xf0 ? 3 : first >= 0xe0 ? 2 : first >= 0xc0 ? 1 : 0;
  for (int i = 0; i < continuation && next_byte_of_key(fd, byte); ++i) {
  }
}

}  // namespace

void restore_terminal_input() noexcept {
  if (raw_mode_active != 0) (void)::tcsetattr(STDIN_FILENO, TCSANOW, &mode_to_restore);
}

void wait_for_key() {
  const int fd = STDIN_FILENO;
  if (::isatty(fd) != 1) return;
  termios saved{};
  if (::tcgetattr(fd, &saved) != 0) return;

  termios raw = saved;
  raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG | IEXTEN);
  raw.c_iflag &= ~static_cast<tcflag_t>(IXON | ICRNL | INLCR | IGNCR | ISTRIP);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;

  mode_to_restore = saved;
  struct sigaction restore {};
  restore.sa_handler = restore_then_resignal;
  restore.sa_flags = static_cast<int>(SA_RESETHAND);
  sigemptyset(&restore.sa_mask);
  struct sigaction previous[std::size(waited_signals)] {};
  for (std::size_t i = 0; i < std::size(waited_signals); ++i) {
    (void)::sigaction(waited_signals[i], &restore, &previous[i]);
  }
  bool fault_taken[std::size(fault_signals)] = {};
  for (std::size_t i = 0; i < std::size(fault_signals); ++i) {
    struct sigaction current {};
    if (::sigaction(fault_signals[i], nullptr, &current) == 0 &&
        (current.sa_flags & SA_SIGINFO) == 0 && current.sa_handler == SIG_DFL) {
      fault_taken[i] = ::sigaction(fault_signals[i], &restore, nullptr) == 0;
    }
  }
  raw_mode_active = 1;

  // TCSAFLUSH also discards whatever was typed before the prompt.
  if (::tcsetattr(fd, TCSAFLUSH, &raw) == 0) {
    unsigned char first = 0;
    if (read_byte(fd, first)) consume_rest_of_key(fd, first);
  }

  // Restoring with TCSAFLUSH drops any further bytes, so they do not reach the shell.
  while (::tcsetattr(fd, TCSAFLUSH, &saved) != 0 && errno == EINTR) {
  }
  raw_mode_active = 0;
  for (std::size_t i = 0; i < std::size(waited_signals); ++i) {
    (void)::sigaction(waited_signals[i], &previous[i], nullptr);
  }
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  sigemptyset(&default_action.sa_mask);
  for (std::size_t i = 0; i < std::size(fault_signals); ++i) {
    if (fault_taken[i]) (void)::sigaction(fault_signals[i], &default_action, nullptr);
  }
}

}  // namespace norvik::platform
