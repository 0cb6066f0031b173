/*
 * Turns the command line into an Invocation or a message saying why it cannot be one, and renders
 * paths and the help text for people. Parsing takes two passes: the first looks only for a help
 * request, the second separates options from files. What the files mean is settled after that,
 * once the mode is known. Arguments stay in the platform's own path encoding throughout, and are
 * converted to UTF-8 only for display.
 */
#include "arguments.hpp"

#include <string_view>
#include <type_traits>

#include "native_text.hpp"
#include "norvik/text/unicode.hpp"
#include "norvik/text/utf.hpp"

namespace ambrel::inspect {
namespace {

using Native = std::filesystem::path::string_type;
using Unit = Native::value_type;

bool equals(const Native& argument, std::string_view ascii) {
  return equals_ascii(std::basic_string_view<Unit>(argument), ascii);
}

// POSIX paths are bytes; Windows paths UTF-16 in wchar_t.
template <class CharT>
std::string utf8_of(std::basic_string_view<CharT> text) {
  // This has to remain a template: the branch not taken is then discarded, whereas in an ordinary
  // function the static_assert below would also be checked for char and fail.
  if constexpr (std::is_same_v<CharT, char>) {
    return norvik::text::utf8_lossy(text);
  } else {
    // The cast below is meaningful only for 16-bit units; where wchar_t has 32 bits this stops the
    // build.
    static_assert(sizeof(CharT) == sizeof(char16_t));
    return norvik::text::utf16_to_utf8_lossy(
        std::u16string_view(reinterpret_cast<const char16_t*>(text.data()), text.size()));
  }
}

// Template deduction does not convert a string to a string_view, so this overload does it for
// callers.
std::string utf8_of(const Native& text) { return utf8_of(std::basic_string_view<Unit>(text)); }

}  // namespace

// The conversion is lossy, so the result is for showing and not for opening the file again.
std::string path_utf8(const std::filesystem::path& path) { return utf8_of(path.native()); }

std::string path_text(const std::filesystem::path& path) {
  std::string text = path_utf8(path);
  std::size_t pos = 0;
  while (pos < text.size()) {
    // decode_utf8 moves pos past the character it read, which is the loop's only step forward. One
    // character that is malformed or not printable causes the whole path to be quoted.
    const auto c = norvik::text::decode_utf8(text, pos);
    if (!c || !norvik::text::is_printable(*c)) return quote(text);
  }
  return text;
}

// The span must not include the program's name, since its first element is treated like any other
// argument. The first problem met is returned and the partly filled Invocation dropped.
std::expected<Invocation, std::string> parse_arguments(std::span<const Native> arguments) {
  Invocation invocation;
  // --help wins wherever it stands, even beside a wrong argument.
  for (const Native& argument : arguments) {
    // After "--" even "--help" is a file name, so the search ends here.
    if (equals(argument, "--")) break;
    if (equals(argument, "--help") || equals(argument, "-h")) {
      invocation.mode = Invocation::Mode::Help;
      return invocation;
    }
  }
  // Points into the caller's arguments, so nothing is copied until a path is built.
  std::vector<const Native*> files;
  bool options_end = false;
  for (const Native& argument : arguments) {
    // A lone "-" and an empty argument count as files. options_end is tested first, so a second
    // "--" is a file too.
    if (options_end || argument.size() < 2 || argument[0] != Unit('-')) {
      files.push_back(&argument);
    } else if (equals(argument, "--")) {
      options_end = true;
    } else if (equals(argument, "--json")) {
      invocation.json = true;
    } else if (equals(argument, "--full")) {
      invocation.options.full = true;
    } else if (equals(argument, "--crash-report")) {
      // Only the mode is set; the report's path is not taken from the next argument, so FILE may
      // stand before or after the option.
      invocation.mode = Invocation::Mode::CrashReport;
    } else {
      return std::unexpected("unknown option " + quote(utf8_of(argument)));
    }
  }

  if (invocation.mode == Invocation::Mode::CrashReport) {
    if (files.size() > 1)
      return std::unexpected("--crash-report reads one report: give at most one file");
    if (!files.empty()) invocation.crash_report = std::filesystem::path(*files.front());
    // Returns before the extensions are checked, so a report may have any name.
    return invocation;
  }
  if (files.empty()) return std::unexpected("no file to inspect");
  for (const Native* file : files) {
    std::filesystem::path path(*file);
    const auto kind = kind_of(path);
    // One unsuitable file rejects the whole command line, so no reading starts for the files
    // before it.
    if (!kind) {
      return std::unexpected(
          path_text(path) +
          ": not a .pravex, .stroval or .vorn file (the extension decides, in lower case)");
    }
    invocation.inputs.push_back(Input{std::move(path), *kind});
  }
  return invocation;
}

std::string help_text(const std::optional<std::filesystem::path>& crash_report) {
  std::string text =
      "Usage: ambrel-inspect [--json] [--full] FILE...\n"
      "       ambrel-inspect [--json] --crash-report [FILE]\n"
      "\n"
      "Shows what Pravex animations, Stroval models and Vorn files hold, or exactly why one\n"
      "cannot be read: the byte offset, what was being read there, and what was wrong. Sources "
      "are\n"
      "read with the converter's own readers. The extension alone, in lower case, decides the "
      "kind:\n"
      "\n"
      "  .pravex   frame rate, looping, the range of keyed frames, the keyed bones with their\n"
      "            tracks, key counts and modes, notifications, blend-shape curves, overrides\n"
      "  .stroval  bones with their parents; meshes with vertex and face counts, UV layers,\n"
      "            influences, colours and material; materials with their textures; blend\n"
      "            shapes; the bounding box of every vertex position\n"
      "  .vorn     the whole file validated, then its node tree: each node's identifier and hash,\n"
      "            each property's name, type, value count and first values\n"
      "\n"
      "Options:\n"
      "  --full                 every value of every list, not only the first 6\n"
      "  --json                 the same information as one JSON document for scripts: an array\n"
      "                         with one object per file, in the order given, each with \"file\",\n"
      "                         \"kind\", \"ok\" and either the content or \"error\" (\"kind\",\n"
      "                         \"offset\", \"context\", \"message\", \"description\"). Integers "
      "are\n"
      "                         exact; floats are in the shortest form that reads back to the\n"
      "                         same value; NaN and the infinities, which JSON numbers cannot\n"
      "                         hold, are the strings \"NaN\", \"Infinity\" and \"-Infinity\".\n"
      "                         Integers in Vorn properties are shown as stored, unsigned.\n"
      "  --crash-report [FILE]  unscrambles a crash report of the converter and shows it;\n"
      "                         without FILE, the report in the per-user configuration folder";
  // The text above ends without a full stop or newline so that a known path can continue it after
  // a colon. The piece added next begins with the newline that closes the entry either way.
  if (crash_report) text += ":\n                         " + path_text(*crash_report);
  text +=
      "\n"
      "  --help, -h             this text\n"
      "  --                     every later argument is a file\n"
      "\n"
      "Exit status: 0 when every file was read cleanly, 1 when any could not be, 2 for a usage\n"
      "error (nothing is read then). Colours are left out when NO_COLOR is set or TERM is dumb.\n";
  return text;
}

}  // namespace ambrel::inspect
