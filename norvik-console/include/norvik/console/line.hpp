#pragma once
// How a labelled line becomes bytes: the choice of output mode and the assembly of one line,
// kept free of any system call.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "norvik/console/console.hpp"

namespace norvik::console {

enum class OutputMode : std::uint8_t {
  Plain,              // text only
  EscapeSequences,    // colours as select-graphic-rendition sequences in the text
  ConsoleAttributes,  // colours as text attributes of a legacy console, set between pieces
};

// What the choice of output mode looks at, read when a line is assembled.
struct OutputEnvironment {
  std::optional<std::string> term;  // TERM, when set
  bool term_valid_unicode = true;
  bool no_color = false;            // NO_COLOR is set, to anything
};

OutputMode choose_output_mode(const OutputEnvironment& environment, bool legacy_console);

// Plain whatever the console: TERM is "dumb" or NO_COLOR is set.
bool plain_output(const OutputEnvironment& environment);

// The output mode of a line coloured as `colouring` asks; `is_console`: standard output is a
// terminal or console.
OutputMode choose_output_mode(Colouring colouring, const OutputEnvironment& environment,
                              bool is_console, bool legacy_console);

struct Rgb {
  std::uint8_t r, g, b;
};
Rgb rgb_of(ConsoleColor color);
std::uint8_t palette_index_of(ConsoleColor color);

// Colour-table entries 0 to 7 (0x00BBGGRR) that a console with escape-sequence processing gets.
extern const std::array<std::uint32_t, 8> console_colour_table;

// The whole line for the plain and escape-sequence modes. `terminal_flag` picks RGB colours
// (true) or palette indexes (false). Without a label the line is the spans alone.
std::string assemble_line(std::optional<std::string_view> label, std::span<const ConsoleSpan> spans,
                          bool end_line, OutputMode mode, bool terminal_flag);

// The line for the console-attribute mode: text pieces, each with the attribute word to set
// before it. A reset returns to `original_attributes`.
struct AttributedText {
  std::uint16_t attributes;
  std::string text;
  friend bool operator==(const AttributedText&, const AttributedText&) = default;
};
std::vector<AttributedText> assemble_attributed_line(std::optional<std::string_view> label,
                                                     std::span<const ConsoleSpan> spans,
                                                     bool end_line,
                                                     std::uint16_t original_attributes);

}  // namespace norvik::console
