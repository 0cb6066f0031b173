/*
 * Pins the exact bytes and attribute words of assembled lines, and the output mode picked for
 * combinations of environment, console kind and requested colouring. The expected strings are put
 * together from a few shared prefixes, written out as literals rather than taken from the colour
 * table, so a changed colour shows up as a failure. The functions under test make no system call,
 * so the environment is passed in as plain values and the tests need no terminal.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "norvik/console/line.hpp"

namespace norvik::console {
namespace {

// Must stay first: the constants below are built from it, and globals of one file are initialised
// in the order of their definitions.
const std::string reset = "\x1b[0m";
// Blue on DarkGray, the fixed colours of a label: 27 9B D4 in hex is 39, 155, 212, and 23 is 35.
const std::string label_rgb = reset + "\x1b[38;2;39;155;212m\x1b[48;2;35;35;35m";
const std::string white_rgb = reset + "\x1b[38;2;255;255;255m";
// The same two colours as palette indexes, 4 for Blue and 3 for DarkGray.
const std::string label_palette = reset + "\x1b[38;5;4m\x1b[48;5;3m";
const std::string white_palette = reset + "\x1b[38;5;7m";

// The terminal flag is true in one call and false in the other, as it must not matter without
// colours. "[Info]" has 6 characters and gets 14 spaces.
TEST(AssembleLine, PlainModeIsTextOnlyWithTheLabelPadded) {
  const ConsoleSpan spans[] = {{"Author: ", ConsoleColor::White, {}},
                               {"Wexmoor", ConsoleColor::Pink, {}},
                               {" (x)", ConsoleColor::White, {}}};
  EXPECT_EQ(assemble_line("Info", spans, true, OutputMode::Plain, true),
            "[Info]              : Author: Wexmoor (x)\n");
  // The subspan passes the first span alone. With no line end the closing piece is empty, so the
  // text stops right after it.
  EXPECT_EQ(assemble_line("User Input", std::span(spans, 1), false, OutputMode::Plain, false),
            "[User Input]        : Author: ");
}

// The width to reach is 20 with the brackets: 18 characters of label fill it exactly, and 21 make
// 23 and are kept whole. The label with two-byte letters has 5 characters in 7 bytes, so it gets
// 13 spaces; counting bytes would give 11. Its literal is split before the "e" because a hex
// escape takes in all hex digits that follow.
TEST(AssembleLine, LabelPaddingCountsCharactersAndNeverCuts) {
  const struct {
    const char* label;
    const char* expected;
  } cases[] = {
      {"Converter", "[Converter]         : x\n"},
      {"Warning", "[Warning]           : x\n"},
      {"Error", "[Error]             : x\n"},
      {"", "[]                  : x\n"},
      {"exactly eighteen c", "[exactly eighteen c]: x\n"},
      {"a label of twenty-one", "[a label of twenty-one]: x\n"},
      {"Gr\xC3\xB6\xC3\x9F" "e", "[Gr\xC3\xB6\xC3\x9F" "e]             : x\n"},
  };
  const ConsoleSpan span[] = {{"x", ConsoleColor::White, {}}};
  for (const auto& c : cases) {
    // The empty label is still a label and prints "[]" with 18 spaces, unlike std::nullopt, which
    // drops the brackets and the separator too.
    EXPECT_EQ(assemble_line(c.label, span, true, OutputMode::Plain, true), c.expected) << c.label;
  }
}

// The separator and the first span are both white, yet each has its own reset and colour: prefixes
// are not merged between pieces of equal colour.
TEST(AssembleLine, EscapeSequencesWithRgbColoursOnATerminal) {
  const ConsoleSpan spans[] = {{"\xE2\x80\xA2 Converting ", ConsoleColor::White, {}},
                               {"\"walk.pravex\"", ConsoleColor::Green, {}}};
  EXPECT_EQ(assemble_line("Converter", spans, true, OutputMode::EscapeSequences, true),
            label_rgb + "[Converter]         " + white_rgb + ": " + white_rgb +
                "\xE2\x80\xA2 Converting " + reset + "\x1b[38;2;0;213;133m\"walk.pravex\"" +
                white_rgb + "\n");
}

// The expected text ends in white_palette with nothing after it, which is the empty closing piece
// of a line left open.
TEST(AssembleLine, EscapeSequencesWithPaletteIndexesIntoAFileAndNoLineEnd) {
  const ConsoleSpan spans[] = {{"Press any key to continue...", ConsoleColor::White, {}}};
  EXPECT_EQ(assemble_line("User Input", spans, false, OutputMode::EscapeSequences, false),
            label_palette + "[User Input]        " + white_palette + ": " + white_palette +
                "Press any key to continue..." + white_palette);
}

// The order within a piece is reset, foreground, background, text. The reset has to come first, as
// it would wipe out colours set before it. The closing white piece resets again, so the yellow
// does not reach the line end.
TEST(AssembleLine, ASpanBackgroundFollowsItsForeground) {
  const ConsoleSpan spans[] = {{"on yellow", ConsoleColor::Red, ConsoleColor::Yellow}};
  EXPECT_EQ(assemble_line("Error", spans, true, OutputMode::EscapeSequences, true),
            label_rgb + "[Error]             " + white_rgb + ": " + reset +
                "\x1b[38;2;243;68;54m\x1b[48;2;244;246;0mon yellow" + white_rgb + "\n");
  EXPECT_EQ(assemble_line("Error", spans, true, OutputMode::EscapeSequences, false),
            label_palette + "[Error]             " + white_palette + ": " + reset +
                "\x1b[38;5;0m\x1b[48;5;6mon yellow" + white_palette + "\n");
}

// Runs the eight colours through RGB, palette and attribute output. The last column is not the
// palette index: red and blue swap bits between the two numberings, so Orange is index 1 but
// attribute 4, and Yellow is 6 but 3.
TEST(AssembleLine, EveryColourInEveryMode) {
  const struct {
    ConsoleColor color;
    const char* rgb;
    const char* palette;
    std::uint16_t console_bits;
  } cases[] = {
      {ConsoleColor::Red, "243;68;54", "0", 0},     {ConsoleColor::Blue, "39;155;212", "4", 1},
      {ConsoleColor::Green, "0;213;133", "2", 2},   {ConsoleColor::Orange, "255;152;0", "1", 4},
      {ConsoleColor::Yellow, "244;246;0", "6", 3},  {ConsoleColor::Pink, "255;0;208", "5", 5},
      {ConsoleColor::DarkGray, "35;35;35", "3", 6}, {ConsoleColor::White, "255;255;255", "7", 7},
  };
  for (const auto& c : cases) {
    const ConsoleSpan span[] = {{"t", c.color, {}}};
    EXPECT_EQ(assemble_line("L", span, false, OutputMode::EscapeSequences, true),
              label_rgb + "[L]                 " + white_rgb + ": " + reset + "\x1b[38;2;" +
                  c.rgb + "mt" + white_rgb);
    EXPECT_EQ(assemble_line("L", span, false, OutputMode::EscapeSequences, false),
              label_palette + "[L]                 " + white_palette + ": " + reset +
                  "\x1b[38;5;" + c.palette + "mt" + white_palette);
    // With original attributes of 0, the word of a span without a background is its foreground
    // bits alone.
    const auto pieces = assemble_attributed_line("L", span, false, 0x0000);
    // Label, separator, span and line end make 4 pieces. ASSERT stops the test on another count,
    // before pieces[2] could read past the end.
    ASSERT_EQ(pieces.size(), 4u);
    EXPECT_EQ(pieces[2], (AttributedText{c.console_bits, "t"}));
  }
}

TEST(AssembleAttributedLine, ResetReturnsToTheOriginalAttributesThenSetsEachLayer) {
  // Original: intense yellow on blue with the underscore bit (0x8000) that must survive.
  const std::uint16_t original = 0x801E;
  // The first span has no background and keeps the original blue one: 0x801E loses its low four
  // bits, Red adds 0, which gives 0x8010. The second replaces both layers: Green is 2 in the high
  // four bits and White 7 in the low, which gives 0x8027.
  const ConsoleSpan spans[] = {{"\xE2\x80\xA2 Failed to convert: \"a\"", ConsoleColor::Red, {}},
                               {"!", ConsoleColor::White, ConsoleColor::Green}};
  const std::vector<AttributedText> expected = {
      {0x8061, "[Error]             "},  // blue on yellow (DarkGray's console colour)
      {0x8017, ": "},
      {0x8010, "\xE2\x80\xA2 Failed to convert: \"a\""},
      {0x8027, "!"},
      {0x8017, "\n"},
  };
  EXPECT_EQ(assemble_attributed_line("Error", spans, true, original), expected);
}

// Without a label there is no padding and no ": ", but the closing white piece remains, so two
// spans make three attributed pieces.
TEST(AssembleLine, WithoutALabelOnlyTheSpans) {
  const ConsoleSpan spans[] = {{"hero.stroval: ", ConsoleColor::Blue, {}},
                               {"end of data", ConsoleColor::Red, {}}};
  EXPECT_EQ(assemble_line(std::nullopt, spans, true, OutputMode::Plain, true),
            "hero.stroval: end of data\n");
  EXPECT_EQ(assemble_line(std::nullopt, spans, true, OutputMode::EscapeSequences, false),
            reset + "\x1b[38;5;4mhero.stroval: " + reset + "\x1b[38;5;0mend of data" +
                white_palette + "\n");
  const std::vector<AttributedText> expected = {
      {0x0001, "hero.stroval: "}, {0x0000, "end of data"}, {0x0007, "\n"}};
  EXPECT_EQ(assemble_attributed_line(std::nullopt, spans, true, 0x0000), expected);
}

// "cygwin" and text that was not valid Unicode matter on a legacy console alone, where they rule
// out escape sequences. "dumb" is matched by exact case, and an empty TERM is a set one. NO_COLOR
// gives plain output on both kinds of console.
TEST(ChooseOutputMode, EnvironmentAndConsoleKind) {
  const struct {
    std::optional<std::string> term;
    bool term_valid;
    bool no_color;
    bool legacy;
    OutputMode expected;
  } cases[] = {
      {std::nullopt, true, false, false, OutputMode::EscapeSequences},
      {"xterm-256color", true, false, false, OutputMode::EscapeSequences},
      {"cygwin", true, false, false, OutputMode::EscapeSequences},
      {"dumb", true, false, false, OutputMode::Plain},
      {"Dumb", true, false, false, OutputMode::EscapeSequences},
      {std::nullopt, true, true, false, OutputMode::Plain},
      {"xterm", true, true, false, OutputMode::Plain},
      {std::nullopt, true, false, true, OutputMode::ConsoleAttributes},
      {"xterm", true, false, true, OutputMode::EscapeSequences},
      {"", true, false, true, OutputMode::EscapeSequences},
      {"cygwin", true, false, true, OutputMode::ConsoleAttributes},
      {"x\xEF\xBF\xBD", false, false, true, OutputMode::ConsoleAttributes},
      {"dumb", true, false, true, OutputMode::Plain},
      {"xterm", true, true, true, OutputMode::Plain},
  };
  for (const auto& c : cases) {
    const OutputEnvironment environment{c.term, c.term_valid, c.no_color};
    EXPECT_EQ(choose_output_mode(environment, c.legacy), c.expected)
        << c.term.value_or("(unset)") << " no_color=" << c.no_color << " legacy=" << c.legacy;
  }
}

// The rows with a dumb TERM under Always show that it is treated as unset, not as usable: a legacy
// console then gets attributes instead of escape sequences.
TEST(ChooseOutputMode, ColouringAskedForByATool) {
  const OutputEnvironment plain_asked{"xterm", true, true};  // NO_COLOR set
  const OutputEnvironment dumb{"dumb", true, false};
  const OutputEnvironment usual{"xterm", true, false};
  const struct {
    Colouring colouring;
    OutputEnvironment environment;
    bool is_console;
    bool legacy;
    OutputMode expected;
  } cases[] = {
      // Only on a terminal, and there only as the environment allows.
      {Colouring::TerminalOnly, usual, false, false, OutputMode::Plain},
      {Colouring::TerminalOnly, usual, true, false, OutputMode::EscapeSequences},
      {Colouring::TerminalOnly, plain_asked, true, false, OutputMode::Plain},
      {Colouring::TerminalOnly, dumb, true, false, OutputMode::Plain},
      {Colouring::TerminalOnly, OutputEnvironment{}, true, true, OutputMode::ConsoleAttributes},
      // Always: into a pipe, and over NO_COLOR and TERM=dumb.
      {Colouring::Always, usual, false, false, OutputMode::EscapeSequences},
      {Colouring::Always, plain_asked, false, false, OutputMode::EscapeSequences},
      {Colouring::Always, dumb, true, false, OutputMode::EscapeSequences},
      {Colouring::Always, dumb, true, true, OutputMode::ConsoleAttributes},
      {Colouring::Never, usual, true, false, OutputMode::Plain},
      {Colouring::Never, usual, true, true, OutputMode::Plain},
      // The converter's rules: escape sequences into a pipe too.
      {Colouring::ConsoleRules, usual, false, false, OutputMode::EscapeSequences},
      {Colouring::ConsoleRules, plain_asked, true, false, OutputMode::Plain},
  };
  for (const auto& c : cases) {
    // The cast is needed for the failure message, since a scoped enum has no stream output of its
    // own.
    EXPECT_EQ(choose_output_mode(c.colouring, c.environment, c.is_console, c.legacy), c.expected)
        << static_cast<int>(c.colouring) << " term=" << c.environment.term.value_or("(unset)")
        << " no_color=" << c.environment.no_color << " console=" << c.is_console
        << " legacy=" << c.legacy;
  }
}

}  // namespace
}  // namespace norvik::console
