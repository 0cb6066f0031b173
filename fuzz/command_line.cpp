// The command-line splitter and the option taking on arbitrary input. The input is read as
// UTF-16 units (two bytes each, little-endian) and serves three checks:
// - split as a whole command line: never crashes, and the options taken from the arguments
//   leave the other arguments in order, taking nothing but options' words and values;
// - cut at 0 units into arguments that are quoted as the C runtime expects, joined behind a
//   program name and split again: the same arguments come back;
// - the scale grammar: a short input read as bytes is a number exactly when the grammar,
//   written as a regular expression, says so, and then it has strtof's value (glibc rounds
//   correctly, as the parser must).
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "ambrel/command_line.hpp"
#include "options.hpp"
#include "fuzz_support.hpp"

namespace {

using Arguments = std::vector<std::u16string>;

bool is(const std::u16string& argument, std::u16string_view text) { return argument == text; }

constexpr std::u16string_view flags[] = {u"--skip-pause", u"--strict", u"--verbose",
                                         u"--keep-unchanged"};
constexpr std::u16string_view valued[] = {u"--scale", u"--jobs", u"-o", u"--output",
                                          u"--out-dir", u"--report", u"--files-from"};
constexpr std::u16string_view joined[] = {u"--scale=", u"--jobs=", u"--output=", u"--out-dir=",
                                          u"--report=", u"--files-from="};

// Taking the options leaves `inputs`: the arguments in order, less some that are each an
// option's word (a flag, a name that takes a value, a joined form) or a value, at most two for
// each option; a flag is taken exactly when it is given, once; a path taken is no option's word.
void check_taken(const Arguments& arguments) {
  const auto taken = ambrel::take_options(arguments);
  std::size_t next = 0;
  for (const auto& argument : arguments) {
    if (next < taken.inputs.size() && taken.inputs[next] == argument) ++next;
  }
  NORVIK_CHECK(next == taken.inputs.size(), "the inputs are not the arguments in order");
  std::map<std::u16string, long> removed;
  for (const auto& argument : arguments) ++removed[argument];
  for (const auto& input : taken.inputs) --removed[input];
  std::size_t count = 0;
  const std::optional<std::u16string> paths[] = {taken.output, taken.out_dir, taken.report,
                                                 taken.files_from};
  for (const auto& [argument, times] : removed) {
    NORVIK_CHECK(times >= 0, "an input that was no argument");
    if (times == 0) continue;
    count += static_cast<std::size_t>(times);
    const bool word =
        std::ranges::any_of(flags, [&](auto f) { return is(argument, f); }) ||
        std::ranges::any_of(valued, [&](auto v) { return is(argument, v); }) ||
        std::ranges::any_of(joined, [&](auto j) { return argument.starts_with(j); });
    const bool path = std::ranges::any_of(paths, [&](const auto& p) { return p == argument; });
    // The value of --scale or --jobs: a number, which the grammars check elsewhere.
    const bool number = !argument.empty() &&
                        argument.find_first_not_of(u"0123456789.+-eEinfatyINFATY") ==
                            std::u16string::npos;
    NORVIK_CHECK(word || path || number, "an argument other than the options was taken");
  }
  // -o and --output are one option.
  NORVIK_CHECK(count <= std::size(flags) + 2 * (std::size(valued) - 1), "options took too much");
  for (const auto flag : flags) {
    const auto times = std::ranges::count_if(arguments, [&](const auto& a) { return is(a, flag); });
    const auto left =
        std::ranges::count_if(taken.inputs, [&](const auto& a) { return is(a, flag); });
    NORVIK_CHECK(left == times - (times > 0 ? 1 : 0), "a flag was taken wrongly");
  }
  const auto given = [&](std::u16string_view flag) {
    return std::ranges::any_of(arguments, [&](const auto& a) { return is(a, flag); });
  };
  NORVIK_CHECK(taken.strict == given(u"--strict"), "--strict was taken wrongly");
  NORVIK_CHECK(taken.skip_pause == given(u"--skip-pause"), "--skip-pause was taken wrongly");
  for (const auto& path : paths) {
    NORVIK_CHECK(!path || (!path->empty() && (path->front() != u'-' || *path == u"-")),
                 "a path that is no path was taken");
  }
  const bool any_scale = std::ranges::any_of(arguments, [](const auto& a) {
    return is(a, u"--scale") || a.starts_with(u"--scale=");
  });
  if (!any_scale) {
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
