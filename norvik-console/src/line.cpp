/*
 * Turns a label and coloured spans into the text, or the attributed pieces, of one line. Both
 * assemblers run the same walk, for_each_piece, which hands them the label, the separator, the
 * spans and the line end in order; they differ in what they put with a piece's text. The output
 * mode is chosen separately, from the environment and the kind of console. Nothing here keeps
 * mutable state between calls.
 */
#include "norvik/console/line.hpp"

#include <charconv>

namespace norvik::console {
namespace {

// In characters, counting both brackets but not the ": " that follows.
constexpr std::size_t label_width = 20;

struct ColorFacts {
  Rgb rgb;
  std::uint8_t palette_index;
};

// Indexed by the colour's value.
constexpr ColorFacts color_facts[] = {
    {{0xF3, 0x44, 0x36}, 0},  // Red
    {{0x27, 0x9B, 0xD4}, 4},  // Blue
    {{0x00, 0xD5, 0x85}, 2},  // Green
    {{0xFF, 0x98, 0x00}, 1},  // Orange
    {{0xF4, 0xF6, 0x00}, 6},  // Yellow
    {{0xFF, 0x00, 0xD0}, 5},  // Pink
    {{0x23, 0x23, 0x23}, 3},  // DarkGray
    {{0xFF, 0xFF, 0xFF}, 7},  // White
};

// Console colour bits (blue 1, green 2, red 4) of palette indexes 0 to 7.
constexpr std::uint16_t console_bits[] = {0, 4, 2, 6, 1, 5, 3, 7};

// One piece of the line: its colours and its text.
struct Piece {
  ConsoleColor foreground;
  std::optional<ConsoleColor> background;
  // A view of the caller's label_text, a span or a literal, so a callback must copy it if the text
  // is to outlive the walk.
  std::string_view text;
};

// Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx): C3 9F is one character, since
// 9F & C0 is 80.
std::size_t count_characters(std::string_view utf8) {
  std::size_t count = 0;
  for (const char c : utf8) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return count;
}

// Calls `emit` for every piece of the line, in order.
template <class Emit>
void for_each_piece(std::optional<std::string_view> label, std::span<const ConsoleSpan> spans,
                    bool end_line, std::string& label_text, Emit&& emit) {
  if (label) {
    label_text.clear();
    label_text += '[';
    label_text += *label;
    label_text += ']';
    const std::size_t width = count_characters(label_text);
    // The test keeps the unsigned subtraction from wrapping on a long label, which stays uncut;
    // "[Error]" has 7 characters and gets 13 spaces.
    if (width < label_width) label_text.append(label_width - width, ' ');
    emit(Piece{ConsoleColor::Blue, ConsoleColor::DarkGray, label_text});
    emit(Piece{ConsoleColor::White, std::nullopt, ": "});
  }
  for (const ConsoleSpan& span : spans) emit(Piece{span.foreground, span.background, span.text});
  // Emitted even when the line stays open: the empty piece still brings its colours, which ends a
  // background set by the last span.
  emit(Piece{ConsoleColor::White, std::nullopt, end_line ? "\n" : ""});
}

void append_number(std::string& out, unsigned value) {
  // Enough for the callers' 8-bit values, at most 3 digits; to_chars writes no terminator, hence
  // the end pointer.
  char digits[4];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  out.append(digits, end);
}

void append_colour(std::string& out, bool background, ConsoleColor color, bool terminal_flag) {
  out += background ? "\x1b[48;" : "\x1b[38;";
  if (terminal_flag) {
    const Rgb rgb = rgb_of(color);
    out += "2;";
    append_number(out, rgb.r);
    out += ';';
    append_number(out, rgb.g);
    out += ';';
    append_number(out, rgb.b);
  } else {
    out += "5;";
    append_number(out, palette_index_of(color));
  }
  out += 'm';
}

}  // namespace

const std::array<std::uint32_t, 8> console_colour_table = {
    0x00F34436, 0x00279BD4, 0x0000D585, 0x00FF9800,
    0x00F4F600, 0x00FF00D0, 0x00232323, 0x00FFFFFF,
};

bool plain_output(const OutputEnvironment& environment) {
  return (environment.term && *environment.term == "dumb") || environment.no_color;
}

OutputMode choose_output_mode(const OutputEnvironment& environment, bool legacy_console) {
  if (plain_output(environment)) return OutputMode::Plain;
  if (legacy_console) {
    // An empty TERM counts as usable, while an unset one leaves a legacy console with attributes.
    const bool usable_term = environment.term && environment.term_valid_unicode &&
                             *environment.term != "dumb" && *environment.term != "cygwin";
    return usable_term ? OutputMode::EscapeSequences : OutputMode::ConsoleAttributes;
  }
  return OutputMode::EscapeSequences;
}

OutputMode choose_output_mode(Colouring colouring, const OutputEnvironment& environment,
                              bool is_console, bool legacy_console) {
  switch (colouring) {
    case Colouring::ConsoleRules: break;
    case Colouring::TerminalOnly:
      if (!is_console) return OutputMode::Plain;
      break;
    case Colouring::Always: {
      // Asked for on the command line: neither NO_COLOR nor TERM=dumb takes the colours away.
      const bool dumb = environment.term && *environment.term == "dumb";
      // Dropping a dumb TERM makes it count as unset: escape sequences, or attributes on a legacy
      // console.
      const OutputEnvironment coloured{dumb ? std::nullopt : environment.term,
                                       environment.term_valid_unicode, false};
      return choose_output_mode(coloured, legacy_console);
    }
    case Colouring::Never: return OutputMode::Plain;
  }
  return choose_output_mode(environment, legacy_console);
}

// The mask keeps the index inside the eight entries, whatever value was cast to the enum.
Rgb rgb_of(ConsoleColor color) { return color_facts[static_cast<std::size_t>(color) & 7].rgb; }

std::uint8_t palette_index_of(ConsoleColor color) {
  return color_facts[static_cast<std::size_t>(color) & 7].palette_index;
}

std::string assemble_line(std::optional<std::string_view> label, std::span<const ConsoleSpan> spans,
                          bool end_line, OutputMode mode, bool terminal_flag) {
  std::string line;
  std::string label_text;
  for_each_piece(label, spans, end_line, label_text, [&](const Piece& piece) {
    if (mode == OutputMode::EscapeSequences) {
      // Without the reset, a background would run on into a following piece that names none.
      line += "\x1b[0m";
      append_colour(line, false, piece.foreground, terminal_flag);
      if (piece.background) append_colour(line, true, *piece.background, terminal_flag);
    }
    line += piece.text;
  });
  return line;
}

std::vector<AttributedText> assemble_attributed_line(std::optional<std::string_view> label,
                                                     std::span<const ConsoleSpan> spans,
                                                     bool end_line,
                                                     std::uint16_t original_attributes) {
  std::vector<AttributedText> pieces;
  std::string label_text;
  for_each_piece(label, spans, end_line, label_text, [&](const Piece& piece) {
    // Reset to the original attributes, then a console colour, not intensified, per layer.
    std::uint16_t attributes = original_attributes;
    // Replaces the low four bits, intensity included: Orange has palette index 1 and
    // console_bits[1] is 4, so 0x801E becomes 0x8014.
    attributes = static_cast<std::uint16_t>(
        (attributes & ~0x000Fu) | console_bits[palette_index_of(piece.foreground)]);
    if (piece.background) {
      attributes = static_cast<std::uint16_t>(
          (attributes & ~0x00F0u) |
          (static_cast<unsigned>(console_bits[palette_index_of(*piece.background)]) << 4u));
    }
    // Copied, because label_text ends with this call while the pieces are returned.
    pieces.push_back(AttributedText{attributes, std::string(piece.text)});
  });
  return pieces;
}

}  // namespace norvik::console
