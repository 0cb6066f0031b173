#pragma once
// Everything the program shows: the window title, the colour table, labelled coloured lines and
// the closing key-press prompt. Lines are written whole, under one process-wide lock.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace norvik::console {

enum class ConsoleColor : std::uint8_t {
  Red = 0,
  Blue = 1,
  Green = 2,
  Orange = 3,
  Yellow = 4,
  Pink = 5,
  DarkGray = 6,
  White = 7,
};

// One piece of a line: formatted UTF-8 text and its colours (no background keeps the console's).
struct ConsoleSpan {
  std::string text;
  ConsoleColor foreground = ConsoleColor::White;
  std::optional<ConsoleColor> background;
};

// Sets the window title. A title holding U+0000 is an internal error.
void set_title(std::string_view utf8);

// Sets up the colour output and adjusts the console's colour table. Call once, before printing.
void apply_palette();

// Prints "[label]" padded to 20 characters, ": ", then the spans, as one line. A failed write is
// an internal error.
void print_labelled(std::string_view label, std::span<const ConsoleSpan> spans, bool end_line);

// When the lines of a tool beside the converter are coloured: by the converter's rules, only on a
// terminal (the convention of ls, git and grep; NO_COLOR and TERM=dumb still turn colours off),
// always (whatever the output and the environment), or never.
enum class Colouring : std::uint8_t { ConsoleRules, TerminalOnly, Always, Never };

// Prints the spans alone as one line, coloured as print_labelled colours its spans unless
// `colouring` says otherwise (for tools beside the converter, whose output is not labelled). A
// failed write is an internal error.
void print_line(std::span<const ConsoleSpan> spans, bool end_line,
                Colouring colouring = Colouring::ConsoleRules);

// For a tool beside the converter whose output other programs read (`| head`): from now on a
// write that fails because the reader of standard output has gone ends the process quietly, as
// `git` ends (platform::end_as_reader_gone), instead of being an internal error. The
// converter never calls it: its console is its user's only view of the run.
void end_quietly_when_reader_goes() noexcept;

// Prints the "User Input" prompt and waits for one key press.
void pause();

}  // namespace norvik::console
