/*
 * Turns the process's command line into a list of arguments without the program's name.
 * program_arguments asks the platform for a UTF-16 line and has split_command_line cut it; when
 * there is none, char builds copy argv instead. The splitter walks the line once with a single
 * index and starts each argument outside quotes.
 */
#include "ambrel/command_line.hpp"

#include <type_traits>

#include "norvik/platform/process.hpp"

namespace ambrel {
namespace {

bool is_blank(char16_t c) { return c == u' ' || c == u'\t'; }

}  // namespace

std::vector<std::u16string> split_command_line(std::u16string_view line) {
  std::vector<std::u16string> arguments;
  std::size_t i = 0;
  const std::size_t n = line.size();

  // The program's name: quotes only switch quoting; backslashes are plain characters.
  for (bool quoted = false; i < n; ++i) {
    if (line[i] == u'"') quoted = !quoted;
    else if (!quoted && is_blank(line[i])) break;
  }
  while (i < n && is_blank(line[i])) ++i;

  // Each pass starts on a non-blank and yields one argument, which may be empty, as for "". An
  // unclosed quote runs to the end of the line.
  while (i < n) {
    std::u16string argument;
    bool quoted = false;
    while (i < n && (quoted || !is_blank(line[i]))) {
      const char16_t c = line[i];
      if (c == u'\\') {
        std::size_t run_end = i;
        while (run_end < n && line[run_end] == u'\\') ++run_end;
        const std::size_t run = run_end - i;
        if (run_end < n && line[run_end] == u'"') {
          argument.append(run / 2, u'\\');
          if (run % 2 == 1) {  // the quote is a literal character
            argument += u'"';
            i = run_end + 1;
          } else {
            i = run_end;  // the quote acts as a quote
          }
        } else {
          argument.append(run, u'\\');
          i = run_end;
        }
      } else if (c == u'"') {
        // A doubled quote inside quotes gives one quote and stays quoted: "a""b c" is the single
        // argument a"b c.
        if (quoted && i + 1 < n && line[i + 1] == u'"') {
          argument += u'"';
          i += 2;
        } else {
          quoted = !quoted;
          ++i;
        }
      } else {
        argument += c;
        ++i;
      }
    }
    arguments.push_back(std::move(argument));
    while (i < n && is_blank(line[i])) ++i;
  }
  return arguments;
}

std::vector<std::filesystem::path::string_type> program_arguments(int argc, char** argv) {
  using Native = std::filesystem::path::string_type;
  using Unit = Native::value_type;
  std::vector<Native> arguments;
  if (auto line = norvik::platform::process_command_line()) {
    // Windows: the system's UTF-16 command line, unit for unit (unpaired surrogates kept).
    if constexpr (sizeof(Unit) == sizeof(char16_t)) {
      for (const std::u16string& argument : split_command_line(*line)) {
        arguments.emplace_back(argument.begin(), argument.end());
      }
    }
  } else if constexpr (std::is_same_v<Unit, char>) {
    for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i]);
  }
  return arguments;
}

}  // namespace ambrel
