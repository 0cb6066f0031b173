/*
 * Pins down how command-line text becomes settings: scale numbers, options taken out of the
 * argument list, lists of inputs split into names, and requests for help or the version. Most
 * tests are tables whose rows hold an input and the expected outcome, run by one loop. The option
 * tables are written as plain char strings and run twice, once as they stand and once through
 * u16s, so that both character types have to agree. Each check in a loop prints its row's input,
 * since the line number alone would not tell which row failed.
 */
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "options.hpp"
#include "ascii_utf16.hpp"

namespace ambrel {
namespace {

using testing::u16;
using testing::u16s;

// Values are compared exactly, not within a tolerance, so parse_scale must round to the nearest
// float. 16777217 lies halfway between the floats 16777216 and 16777218 and goes to the first,
// whose significand is even; 16777219 lies between 16777218 and 16777220 and goes up for the same
// reason. Overflow gives an infinity and underflow a zero; neither is refused.
TEST(ParseScale, NumbersAndTheirNearestF32) {
  const float inf = std::numeric_limits<float>::infinity();
  const struct {
    const char* text;
    float value;
  } cases[] = {
      {"1", 1.0f},
      {"1.", 1.0f},
      {".5", 0.5f},
      {"1.5", 1.5f},
      {"-1", -1.0f},
      {"+2", 2.0f},
      {"1e-2", 0.01f},
      {"1E2", 100.0f},
      {"2.5e+1", 25.0f},
      {".5e1", 5.0f},
      {"0.1", 0.1f},
      {"007", 7.0f},
      // Correct rounding: ties go to even.
      {"16777217", 16777216.0f},
      {"16777219", 16777220.0f},
      {"1e-45", std::numeric_limits<float>::denorm_min()},
      // The f32 overflow boundary is half an ulp above the largest f32.
      {"340282346638528859811704183484516925440", FLT_MAX},
      {"340282356779733661637539395458142568447", FLT_MAX},
      {"3.40282356779733661637539395458142568447e38", FLT_MAX},
      {"340282356779733661637539395458142568448", inf},
      {"1e39", inf},
      {"-1e39", -inf},
      {"1e999999999999999999", inf},
      {"1e2999999999", inf},  // exponents past 32 bits, where a long has only 32 (Windows)
      {"1e-2999999999", 0.0f},
      {"0.00000000000000000001e59", inf},
      {"100000000000000000000e-66", 0.0f},
      {"1e-50", 0.0f},
      {"0e999999999999", 0.0f},
      {"inf", inf},
      {"INF", inf},
      {"-Infinity", -inf},
      {"+InFiNiTy", inf},
  };
  for (const auto& c : cases) {
    const auto value = parse_scale(c.text);
    // ASSERT, not EXPECT: the next line dereferences the optional, so the test has to stop here if
    // it is empty.
    ASSERT_TRUE(value.has_value()) << c.text;
    EXPECT_EQ(*value, c.value) << c.text;
  }
  // -0 equals 0 in a comparison, so the sign bit is looked at instead. -1e-50 is too small for a
  // float and becomes zero, but keeps its sign.
  EXPECT_TRUE(std::signbit(*parse_scale("-0")));
  EXPECT_TRUE(std::signbit(*parse_scale("-1e-50")));
  // NaN is unequal even to itself and could not stand in the table above; it is accepted in any
  // letter case and with either sign.
  for (const char* text : {"nan", "NaN", "-nan", "+nAn"}) {
    const auto value = parse_scale(text);
    ASSERT_TRUE(value.has_value()) << text;
    EXPECT_TRUE(std::isnan(*value)) << text;
  }
}

// The whole text has to be a number: blanks at either end, a suffix or a second exponent refuse
// it. At least one digit is needed, so "." fails where "1." and ".5" pass, and an "e" needs digits
// after it.
TEST(ParseScale, RejectsWhatIsNotInTheGrammar) {
  for (const char* text :
       {"", ".", "+", "-", "+-1", "--1", "e5", ".e5", "1e", "1e+", "1e-", "1.2.3", " 1", "1 ",
        "0x10", "1,5", "1_000", "1f", "infinit", "infinityy", "nana", "in f", "1e5.0", "1e1e1",
        "\xD9\xA1" /* ARABIC-INDIC DIGIT ONE */}) {
    EXPECT_FALSE(parse_scale(text).has_value()) << text;
  }
}

// One argument list and what take_options should make of it.
struct OptionCase {
  std::vector<std::string> arguments;
  float scale;
  bool skip_pause;
  // What is left once the options are taken out, in the original order.
  std::vector<std::string> inputs;
  // 0 stands for no --jobs taken; it cannot be mistaken for a given number, since --jobs accepts
  // only 1 to 64. It is last so that rows without it can leave it out.
  unsigned jobs = 0;
};

// Only the first occurrence of an option is considered, and a value it refuses leaves its words
// among the inputs. Quotes are stripped only from the joined form, and only as a matching pair
// around something. The order of taking shows in {"--scale", "--skip-pause"}: the flag goes, and
// --scale stays behind without a value. In {"--scale", "--jobs", "2"} the word after --scale is no
// number, so --scale stays an input while --jobs still gets its 2.
const OptionCase option_cases[] = {
    {{}, 1.0f, false, {}},
    {{"--skip-pause"}, 1.0f, true, {}},
    {{"--scale", "2", "walk.pravex"}, 2.0f, false, {"walk.pravex"}},
    {{"walk.pravex", "--scale", "0.5"}, 0.5f, false, {"walk.pravex"}},
    {{"--scale=1e-2"}, 0.01f, false, {}},
    {{"a", "--scale='3'", "b"}, 3.0f, false, {"a", "b"}},
    {{"--scale=\"3\""}, 3.0f, false, {}},
    {{"--scale="}, 1.0f, false, {"--scale="}},
    {{"--scale='3"}, 1.0f, false, {"--scale='3"}},
    {{"--scale='"}, 1.0f, false, {"--scale='"}},
    {{"--scale=''"}, 1.0f, false, {"--scale=''"}},
    {{"--scale=\"3'"}, 1.0f, false, {"--scale=\"3'"}},
    {{"--scale", "'3'"}, 1.0f, false, {"--scale", "'3'"}},
    {{"--scale", "abc", "walk.pravex"}, 1.0f, false, {"--scale", "abc", "walk.pravex"}},
    {{"walk.pravex", "--scale"}, 1.0f, false, {"walk.pravex", "--scale"}},
    {{"--scale", ""}, 1.0f, false, {"--scale", ""}},
    {{"--Scale", "2", "--SKIP-PAUSE"}, 1.0f, false, {"--Scale", "2", "--SKIP-PAUSE"}},
    {{"--scale", "--skip-pause"}, 1.0f, true, {"--scale"}},
    {{"--scale", "2", "--scale", "3"}, 2.0f, false, {"--scale", "3"}},
    {{"--scale=4", "--scale=5"}, 4.0f, false, {"--scale=5"}},
    // Only without any "--scale" is the joined form looked at.
    {{"--scale", "x", "--scale=4"}, 1.0f, false, {"--scale", "x", "--scale=4"}},
    {{"--scale=x", "--scale=4"}, 1.0f, false, {"--scale=x", "--scale=4"}},
    {{"--skip-pause", "a", "--skip-pause"}, 1.0f, true, {"a", "--skip-pause"}},
    {{"--skip-pause=1", "-x", "-"}, 1.0f, false, {"--skip-pause=1", "-x", "-"}},
    {{"--scale", "-inf"}, -std::numeric_limits<float>::infinity(), false, {}},
    {{"--scale", "0"}, 0.0f, false, {}},
    // --jobs: a whole number from 1 to 64, taken like --scale (after --skip-pause).
    {{"--jobs", "4", "a"}, 1.0f, false, {"a"}, 4},
    {{"a", "--jobs=8"}, 1.0f, false, {"a"}, 8},
    {{"--jobs='2'"}, 1.0f, false, {}, 2},
    {{"--jobs", "1"}, 1.0f, false, {}, 1},
    {{"--jobs", "64"}, 1.0f, false, {}, 64},
    {{"--jobs", "007"}, 1.0f, false, {}, 7},
    {{"--jobs", "0"}, 1.0f, false, {"--jobs", "0"}},
    {{"--jobs", "65"}, 1.0f, false, {"--jobs", "65"}},
    {{"--jobs", "99999"}, 1.0f, false, {"--jobs", "99999"}},
    {{"--jobs", "-2"}, 1.0f, false, {"--jobs", "-2"}},
    {{"--jobs", "+2"}, 1.0f, false, {"--jobs", "+2"}},
    {{"--jobs", "2.0"}, 1.0f, false, {"--jobs", "2.0"}},
    {{"--jobs", " 2"}, 1.0f, false, {"--jobs", " 2"}},
    {{"--jobs", ""}, 1.0f, false, {"--jobs", ""}},
    {{"--jobs="}, 1.0f, false, {"--jobs="}},
    {{"--jobs='2"}, 1.0f, false, {"--jobs='2"}},
    {{"a", "--jobs"}, 1.0f, false, {"a", "--jobs"}},
    {{"--jobs", "2", "--jobs", "3"}, 1.0f, false, {"--jobs", "3"}, 2},
    {{"--jobs", "x", "--jobs=4"}, 1.0f, false, {"--jobs", "x", "--jobs=4"}},
    {{"--jobs", "--skip-pause"}, 1.0f, true, {"--jobs"}},
    {{"--scale", "--jobs", "2"}, 1.0f, false, {"--scale"}, 2},
    {{"--jobs", "2", "--scale", "3"}, 3.0f, false, {}, 2},
    {{"--Jobs", "2", "--jobs2"}, 1.0f, false, {"--Jobs", "2", "--jobs2"}},
};

// The expected scales include an infinity but no NaN, so plain equality works for every row.
TEST(TakeOptions, NativeBytes) {
  for (const auto& c : option_cases) {
    const auto taken = take_options(c.arguments);
    const std::string context = ::testing::PrintToString(c.arguments);
    EXPECT_EQ(taken.scale, c.scale) << context;
    EXPECT_EQ(taken.skip_pause, c.skip_pause) << context;
    EXPECT_EQ(taken.jobs, c.jobs) << context;
    EXPECT_EQ(taken.inputs, c.inputs) << context;
  }
}

// The same rows in UTF-16: the arguments and the expected leftovers both go through u16s, so a
// difference points to take_options treating the character types differently.
TEST(TakeOptions, Utf16) {
  for (const auto& c : option_cases) {
    const auto taken = take_options(u16s(c.arguments));
    const std::string context = ::testing::PrintToString(c.arguments);
    EXPECT_EQ(taken.scale, c.scale) << context;
    EXPECT_EQ(taken.skip_pause, c.skip_pause) << context;
    EXPECT_EQ(taken.jobs, c.jobs) << context;
    EXPECT_EQ(taken.inputs, u16s(c.inputs)) << context;
  }
}

TEST(TakeOptions, ValuesThatAreNotValidUnicodeAreNotNumbers) {
  // The value starts with a good digit, but the stray byte after it spoils the whole: the scale
  // stays 1 and both words remain inputs.
  const auto bytes = take_options(std::vector<std::string>{"--scale", "2\xFF"});
  EXPECT_EQ(bytes.scale, 1.0f);
  EXPECT_EQ(bytes.inputs.size(), 2u);
  // The same in UTF-16 and in the joined form, with an unpaired surrogate after the digit; the
  // word has to come back unaltered.
  const auto utf16 = take_options(std::vector<std::u16string>{u"--scale=2\xD800"});
  EXPECT_EQ(utf16.scale, 1.0f);
  EXPECT_EQ(utf16.inputs, std::vector<std::u16string>{u"--scale=2\xD800"});
  // Unpaired surrogates elsewhere are inputs like any other.
  const auto kept = take_options(std::vector<std::u16string>{u"\xDC00.pravex", u"--scale", u"3"});
  EXPECT_EQ(kept.scale, 3.0f);
  EXPECT_EQ(kept.inputs, std::vector<std::u16string>{u"\xDC00.pravex"});
}

// The options of builds and scripts: paths taken like --scale's numbers (first occurrence, a
// value the option does not take leaves its words as inputs), flags like --skip-pause.
struct BuildCase {
  std::vector<std::string> arguments;
  std::vector<std::string> inputs;
  // In a row, {} for one of these means that the option was not taken, which is not the same as an
  // empty string. The members stand in this order so that a row can stop at the last one that
  // differs from its default.
  std::optional<std::string> output = {}, out_dir = {}, report = {}, files_from = {};
  bool strict = false, verbose = false, keep_unchanged = false;
  float scale = 1.0f;
};

// -o and --output are one option, so after "-o a" a later "--output b" stays among the inputs. In
// {"-o", "--strict", "a"}, -o refuses a value starting with "-" and stays; --strict is still taken
// as a flag, but -o does not then reach on to "a". A lone "-" is accepted by --files-from and
// refused by --report. In {"--report", "--scale", "2", "a"}, --report stays for the same reason as
// -o, and --scale goes on to take the 2.
const BuildCase build_cases[] = {
    {{"-o", "x.vorn", "a.pravex"}, {"a.pravex"}, "x.vorn"},
    {{"a.pravex", "--output", "x.vorn"}, {"a.pravex"}, "x.vorn"},
    {{"--output=x.vorn", "a"}, {"a"}, "x.vorn"},
    {{"--output='my x.vorn'"}, {}, "my x.vorn"},
    {{"-o", "a", "-o", "b"}, {"-o", "b"}, "a"},
    {{"-o", "a", "--output", "b"}, {"--output", "b"}, "a"},
    {{"-o=x"}, {"-o=x"}},  // -o has no joined form
    {{"-o"}, {"-o"}},
    {{"-o", ""}, {"-o", ""}},
    {{"--output="}, {"--output="}},
    // A value that starts with "-" is an option's word or a name to give as ./-x.
    {{"-o", "--strict", "a"}, {"-o", "a"}, {}, {}, {}, {}, true},
    {{"-o", "-x.vorn"}, {"-o", "-x.vorn"}},
    {{"-o", "./-x.vorn"}, {}, "./-x.vorn"},
    {{"--output=-x"}, {"--output=-x"}},
    {{"--out-dir", "out", "--out-dir=o2"}, {"--out-dir=o2"}, {}, "out"},
    {{"--out-dir=o2", "--out-dir=o3"}, {"--out-dir=o3"}, {}, "o2"},
    {{"--report", "r.json", "--files-from", "-"}, {}, {}, {}, "r.json", "-"},
    {{"--files-from=-", "--report", "-"}, {"--report", "-"}, {}, {}, {}, "-"},
    {{"--files-from", "--strict"}, {"--files-from"}, {}, {}, {}, {}, true},
    {{"--strict", "--verbose", "--keep-unchanged", "--strict"}, {"--strict"}, {}, {}, {}, {},
     true, true, true},
    {{"--STRICT", "--verbose=1", "--keep_unchanged"}, {"--STRICT", "--verbose=1", "--keep_unchanged"}},
    // Paths are taken first: a --scale without a number leaves "-o" to its own value.
    {{"--scale", "-o", "x", "a"}, {"--scale", "a"}, "x"},
    {{"--report", "--scale", "2", "a"}, {"--report", "a"}, {}, {}, {}, {}, false, false, false,
     2.0f},
};

TEST(TakeOptions, BuildOptions) {
  for (const auto& c : build_cases) {
    const std::string context = ::testing::PrintToString(c.arguments);
    const auto bytes = take_options(c.arguments);
    EXPECT_EQ(bytes.inputs, c.inputs) << context;
    EXPECT_EQ(bytes.output, c.output) << context;
    EXPECT_EQ(bytes.out_dir, c.out_dir) << context;
    EXPECT_EQ(bytes.report, c.report) << context;
    EXPECT_EQ(bytes.files_from, c.files_from) << context;
    EXPECT_EQ(bytes.strict, c.strict) << context;
    EXPECT_EQ(bytes.verbose, c.verbose) << context;
    EXPECT_EQ(bytes.keep_unchanged, c.keep_unchanged) << context;
    EXPECT_EQ(bytes.scale, c.scale) << context;
    const auto utf16 = take_options(u16s(c.arguments));
    EXPECT_EQ(utf16.inputs, u16s(c.inputs)) << context;
    // The two optionals hold different string types, so presence and content are compared
    // separately.
    EXPECT_EQ(utf16.output.has_value(), c.output.has_value()) << context;
    if (c.output) {
      EXPECT_EQ(*utf16.output, u16(*c.output)) << context;
    }
  }
}

// A NUL byte anywhere turns the list into NUL-ended names, in which line feeds and carriage
// returns belong to the name. Without one, each line is a name, ended by LF or CRLF, and empty
// lines are dropped. So "a\r\n\r\n\nb\r\n" gives "a" and "b", while the 14-byte row gives
// "line\nfeed" and "b\r", its last NUL adding no empty name.
TEST(SplitInputList, LinesOrNulEndedNames) {
  const struct {
    // The rows with NUL bytes state their length, because a view made from the literal alone would
    // end at the first NUL.
    std::string_view bytes;
    std::vector<std::string> entries;
  } cases[] = {
      {"", {}},
      {"a.pravex", {"a.pravex"}},
      {"a.pravex\nb dir/\n", {"a.pravex", "b dir/"}},
      {"a\r\n\r\n\nb\r\n", {"a", "b"}},
      {"\xEF\xBB\xBF" "a\nb", {"a", "b"}},            // a byte-order mark dropped
      {" a \n\tb", {" a ", "\tb"}},                  // blanks are parts of names
      {std::string_view("line\nfeed\0b\r\0\0", 14), {"line\nfeed", "b\r"}},
      {std::string_view("a\0", 2), {"a"}},
  };
  for (const auto& c : cases) {
    // The template argument picks the character type of the names; the list itself is bytes in
    // both calls.
    EXPECT_EQ(split_input_list<char>(c.bytes), c.entries) << ::testing::PrintToString(c.bytes);
    EXPECT_EQ(split_input_list<char16_t>(c.bytes), u16s(c.entries))
        << ::testing::PrintToString(c.bytes);
  }
  // Windows names from UTF-8; what is not UTF-8 becomes U+FFFD.
  EXPECT_EQ(split_input_list<char16_t>("\xC3\xA4.pravex\n\xFF.pravex"),
            (std::vector<std::u16string>{u"\u00E4.pravex", u"\uFFFD.pravex"}));
  // With char names the bytes are passed on as they are, even where they are not UTF-8, so such a
  // file can still be named.
  EXPECT_EQ(split_input_list<char>("\xFF.pravex"), std::vector<std::string>{"\xFF.pravex"});
  // A byte-order mark only at the start.
  EXPECT_EQ(split_input_list<char>("a\xEF\xBB\xBF\n"), std::vector<std::string>{"a\xEF\xBB\xBF"});
}

// Only the exact words ask; the first of them decides; "/?" only where the system's convention
// has it.
TEST(Requested, ExactWordsAnywhere) {
  // The first request word in the list wins, even where an option's value would stand, as in
  // "--scale --help". For {"/?", "--version"} the answer depends on the convention: where "/?" is
  // a path, the first request is --version; where it asks for usage, it comes first and gives
  // Help. The last row collects near misses, all of which leave the run a conversion.
  const struct {
    std::vector<std::string> arguments;
    Request posix;    // "/?" is a path
    Request windows;  // "/?" asks for the usage text
  } cases[] = {
      {{}, Request::Convert, Request::Convert},
      {{"walk.pravex"}, Request::Convert, Request::Convert},
      {{"--help"}, Request::Help, Request::Help},
      {{"-h"}, Request::Help, Request::Help},
      {{"walk.pravex", "--version"}, Request::Version, Request::Version},
      {{"--scale", "--help", "walk.pravex"}, Request::Help, Request::Help},
      {{"--version", "--help"}, Request::Version, Request::Version},
      {{"-h", "--version"}, Request::Help, Request::Help},
      {{"/?"}, Request::Convert, Request::Help},
      {{"/?", "--version"}, Request::Version, Request::Help},
      {{"--HELP", "-H", "--help=1", "--version=2", "-help", "--versions", "/?x", "-?", "/h",
        "./--help", " --help"},
       Request::Convert, Request::Convert},
  };
  for (const auto& c : cases) {
    const std::string context = ::testing::PrintToString(c.arguments);
    // The convention is an argument, not a property of the build, so both are checked on whatever
    // system runs the tests.
    EXPECT_EQ(requested(c.arguments, false), c.posix) << context;
    EXPECT_EQ(requested(c.arguments, true), c.windows) << context;
    EXPECT_EQ(requested(u16s(c.arguments), true), c.windows) << context;
  }
}

}  // namespace
}  // namespace ambrel
