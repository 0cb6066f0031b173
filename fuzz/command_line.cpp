// The command-line splitter and the option taking on arbitrary input. The input is read as
// UTF-16 units (two bytes each, little-endian) and serves three checks:
// - split as a whole command line: never crashes, and the options taken from the arguments
//   leave the other arguments in order;
// - cut at 0 units into arguments that are quoted as the C runtime expects, joined behind a
//   program name and split again: the same arguments come back;
// - the scale grammar: a short input read as bytes is a number exactly when the grammar,
//   written as a regular expression, says so, and then it has strtof's value (glibc rounds
//   correctly, as the parser must).
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "ambrel/command_line.hpp"
#include "options.hpp"
#include "fuzz_support.hpp"

namespace {

using Arguments = std::vector<std::u16string>;

bool is(const std::u16string& argument, std::u16string_view text) { return argument == text; }

// Removing the taken options from `arguments` leaves `inputs`: the same arguments, in order,
// less "--skip-pause" once when it was taken, and less the scale option in one of its forms
// when a scale was taken.
void check_taken(const Arguments& arguments) {
  const auto taken = ambrel::take_options(arguments);
  const std::size_t removed = arguments.size() - taken.inputs.size();
  NORVIK_CHECK(taken.inputs.size() <= arguments.size() && removed <= 3, "options took too much");
  std::size_t next = 0, skipped_pause = 0, skipped_scale = 0, skipped_value = 0;
  for (const auto& argument : arguments) {
    if (next < taken.inputs.size() && taken.inputs[next] == argument) {
      ++next;
    } else if (is(argument, u"--skip-pause") && skipped_pause == 0) {
      ++skipped_pause;
    } else if ((is(argument, u"--scale") || argument.starts_with(u"--scale=")) && skipped_scale == 0) {
      ++skipped_scale;
    } else {
      ++skipped_value;
    }
  }
  NORVIK_CHECK(next == taken.inputs.size(), "the inputs are not the arguments in order");
  NORVIK_CHECK(taken.skip_pause == (skipped_pause == 1), "--skip-pause was taken wrongly");
  NORVIK_CHECK(skipped_value <= 1 && skipped_scale + skipped_value + skipped_pause == removed,
               "an argument other than the options was taken");
  const bool any_skip_pause = std::ranges::any_of(arguments, [](const auto& a) { return is(a, u"--skip-pause"); });
  NORVIK_CHECK(taken.skip_pause == any_skip_pause, "--skip-pause was missed");
  if (skipped_scale == 0) {
    NORVIK_CHECK(taken.scale == 1.0f, "a scale was taken from nothing");
  }
}

// Quotes one argument so that the C runtime's rules give it back unchanged.
void append_quoted(std::u16string& line, const std::u16string& argument) {
  if (!argument.empty() && argument.find_first_of(u" \t\"") == std::u16string::npos) {
    line += argument;
    return;
  }
  line += u'"';
  for (std::size_t i = 0;; ++i) {
    std::size_t backslashes = 0;
    while (i < argument.size() && argument[i] == u'\\') ++i, ++backslashes;
    if (i == argument.size()) {
      line.append(2 * backslashes, u'\\');
      break;
    }
    if (argument[i] == u'"') {
      line.append(2 * backslashes + 1, u'\\');
    } else {
      line.append(backslashes, u'\\');
    }
    line += argument[i];
  }
  line += u'"';
}

void check_quoted_arguments_come_back(const std::u16string& units) {
  Arguments arguments;
  std::size_t start = 0;
  for (std::size_t end; (end = units.find(u'\0', start)) != std::u16string::npos; start = end + 1) {
    arguments.push_back(units.substr(start, end - start));
  }
  arguments.push_back(units.substr(start));
  std::u16string line = u"\"C:\\Program Files\\ambrel.exe\"";
  for (const auto& argument : arguments) {
    line += u' ';
    append_quoted(line, argument);
  }
  NORVIK_CHECK(ambrel::split_command_line(line) == arguments,
               "quoted arguments did not split back to themselves");
}

void check_scale_grammar(std::string_view text) {
  static const std::regex number(
      "[+-]?((inf|infinity|nan)|([0-9]+\\.?[0-9]*|\\.[0-9]+)([eE][+-]?[0-9]+)?)",
      std::regex::ECMAScript | std::regex::icase);
  const auto value = ambrel::parse_scale(text);
  const bool matches = std::regex_match(text.begin(), text.end(), number);
  NORVIK_CHECK(value.has_value() == matches, "the scale grammar was applied wrongly");
  if (!value) return;
  const std::string terminated(text);
  const float expected = std::strtof(terminated.c_str(), nullptr);
  NORVIK_CHECK(std::isnan(expected) ? std::isnan(*value)
                                    : std::memcmp(&expected, &*value, sizeof expected) == 0,
               "the scale value differs from the correctly rounded one");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::u16string units(size / 2, u'\0');
  std::memcpy(units.data(), data, units.size() * 2);

  const Arguments split = ambrel::split_command_line(units);
  NORVIK_CHECK(split.size() <= units.size(), "more arguments than units");
  check_taken(split);
  check_quoted_arguments_come_back(units);
  if (size <= 64) check_scale_grammar({reinterpret_cast<const char*>(data), size});
  return 0;
}
