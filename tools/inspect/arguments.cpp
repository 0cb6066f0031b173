/*
 * Turns the command line into an Invocation, or into the message that refuses it, and builds the
 * help and version texts. A first pass looks for a help or version request. A second pass reads
 * the options and collects the file names. The checks that need the whole line, such as picture
 * options beside a crash report, come last. Options are compared in the system's own strings, and
 * UTF-8 is made just for messages and for parsing a size.
 */
#include "arguments.hpp"

#include <string_view>

#include "ambrel/native_text.hpp"
#include "ambrel/paths.hpp"
#include "ambrel/version.hpp"

namespace ambrel::inspect {
namespace {

using Native = std::filesystem::path::string_type;
using Unit = Native::value_type;

// Native holds wchar_t units on Windows and char units elsewhere. Each option is therefore spelt
// once, in ASCII, and compared without converting the argument here.
bool equals(const Native& argument, std::string_view ascii) {
  return equals_ascii(std::basic_string_view<Unit>(argument), ascii);
}

std::string utf8_of(const Native& text) { return native_utf8(std::basic_string_view<Unit>(text)); }

// The extensions of the kinds a file is read as: ".pravex, .stroval or .vorn".
std::string known_extensions() {
  // The first extension is preceded by "." and later ones by ", .", so "pravex" and "stroval" give
  // ".pravex, .stroval" before the Vorn ending is added. Taking them from source_formats() keeps
  // the refusal in parse_arguments in step with the readers' table.
  std::string list;
  for (const SourceFormat& format : source_formats()) {
    list += list.empty() ? "." : ", .";
    list += format.extension;
  }
  return list + " or ." + std::string(vorn_extension);
}

}  // namespace

// The form is strict: digits, a lower-case x, digits and nothing else. For "1024x768" the width
// leaves pos at 4, the x moves it to 5 and the height to 8, the text's length. "1024X768", "1024x"
// and " 1024x768" give nothing.
std::optional<picture::Size> parse_size(std::string_view text) {
  // Moves pos past the digits it reads, so the caller goes on where the number ended.
  auto number = [&text](std::size_t& pos) -> std::optional<int> {
    const std::size_t start = pos;
    int value = 0;
    // Six digits make 999999 at most, so value cannot overflow however long the text is. A seventh
    // digit is refused below, even after leading zeros: "0001024" fails.
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9' && pos - start < 6)
      value = value * 10 + (text[pos++] - '0');
    const bool more_digits = pos < text.size() && text[pos] >= '0' && text[pos] <= '9';
    if (pos == start || more_digits) return std::nullopt;
    return value;
  };
  std::size_t pos = 0;
  const auto width = number(pos);
  // The end of the text has to be ruled out before text[pos] is read.
  if (!width || pos == text.size() || text[pos] != 'x') return std::nullopt;
  ++pos;
  const auto height = number(pos);
  if (!height || pos != text.size()) return std::nullopt;
  const picture::Size size{*width, *height};
  // The limits themselves are allowed, and each side is checked on its own: a good width does not
  // make up for a height that is too small.
  if (size.width < picture::minimum_size.width || size.height < picture::minimum_size.height ||
      size.width > picture::maximum_size.width || size.height > picture::maximum_size.height)
    return std::nullopt;
  return size;
}

// Options and files may be mixed in any order, because the checks that combine them wait until the
// loop has ended. When an option with a value is repeated, the last one counts: --color=never
// --color=always ends as Always.
std::expected<Invocation, std::string> parse_arguments(std::span<const Native> arguments) {
  Invocation invocation;
  // --help and --version win wherever they stand, even beside a wrong argument; the first of
  // them is answered.
  for (const Native& argument : arguments) {
    // This pass must stop where the second one stops taking options, so that "-- --help" names a
    // file instead of asking for the help.
    if (equals(argument, "--")) break;
    if (equals(argument, "--help") || equals(argument, "-h")) {
      invocation.mode = Invocation::Mode::Help;
      return invocation;
    }
    if (equals(argument, "--version")) {
      invocation.mode = Invocation::Mode::Version;
      return invocation;
    }
  }
  // Points into the caller's span, which outlives this call; paths are made from these names once
  // the options are known to fit together.
  std::vector<const Native*> files;
  // size_given records that --size was used at all, because the size stored in the invocation
  // cannot tell a size asked for from the default one.
  bool options_end = false, preview = false, size_given = false;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const Native& argument = arguments[i];
    // An option's value: the next argument, or what follows "=" in the same one.
    auto value_of = [&](std::string_view option) -> std::optional<Native> {
      const std::basic_string_view<Unit> text(argument);
      // For --size=800x600, unit 6 is "=" and the six units before it equal the option, so the
      // value is "800x600". The length test comes first to keep the index in range.
      if (text.size() > option.size() && text[option.size()] == Unit('=') &&
          equals_ascii(text.substr(0, option.size()), option))
        return Native(text.substr(option.size() + 1));
      // Nothing means that this is another option. The position i has not moved, so the next
      // branch of the chain can try the same argument.
      if (!equals(argument, option)) return std::nullopt;
      // An option at the very end has no value. The empty string returned for it is refused by
      // each of the three callers with its own message.
      if (i + 1 == arguments.size()) return Native();
      // Moving i on consumes the value, so the loop does not read it again as a file or an option.
      // It is taken even when it starts with "-": "--color --json" is refused as a wrong colour.
      return arguments[++i];
    };
    // An empty argument and a lone "-" count as files. The length test also guards argument[0].
    if (options_end || argument.size() < 2 || argument[0] != Unit('-')) {
      files.push_back(&argument);
    } else if (equals(argument, "--")) {
      options_end = true;
    } else if (equals(argument, "--json")) {
      invocation.json = true;
    } else if (equals(argument, "--full")) {
      invocation.options.full = true;
    } else if (equals(argument, "--crash-report")) {
      invocation.mode = Invocation::Mode::CrashReport;
    } else if (equals(argument, "--preview")) {
      preview = true;
    } else if (equals(argument, "--shapes")) {
      invocation.preview.shapes = true;
    } else if (auto out = value_of("--preview-out")) {
      if (out->empty())
        return std::unexpected("--preview-out needs the name of the picture to write");
      invocation.preview_out = std::filesystem::path(std::move(*out));
    } else if (auto colours = value_of("--color")) {
      if (equals(*colours, "auto")) invocation.colours = Invocation::Colours::Auto;
      else if (equals(*colours, "always")) invocation.colours = Invocation::Colours::Always;
      else if (equals(*colours, "never")) invocation.colours = Invocation::Colours::Never;
      else
        return std::unexpected("--color " + quote(utf8_of(*colours)) +
                               ": give auto, always or never");
    } else if (auto size = value_of("--size")) {
      const auto parsed = parse_size(utf8_of(*size));
      if (!parsed) {
        return std::unexpected("--size " + quote(utf8_of(*size)) +
                               ": give WIDTHxHEIGHT in pixels, from 160x120 to 8192x8192 (for "
                               "example 1024x768)");
      }
      invocation.preview.size = *parsed;
      size_given = true;
    } else {
      return std::unexpected("unknown option " + quote(utf8_of(argument)));
    }
  }

  // --preview-out asks for a picture by itself, so --preview is not needed beside it.
  const bool pictures = preview || invocation.preview_out;
  if (pictures && invocation.mode == Invocation::Mode::CrashReport)
    return std::unexpected("--crash-report shows a report, not pictures: leave out --preview");
  if (!pictures && (size_given || invocation.preview.shapes))
    return std::unexpected("--size and --shapes shape pictures: add --preview or --preview-out");
  if (pictures) invocation.mode = Invocation::Mode::Preview;
  // Handled before the test for an empty file list, since a crash report may be asked for without
  // a file; crash_report then stays empty. The extension of a file that is given plays no part
  // here.
  if (invocation.mode == Invocation::Mode::CrashReport) {
    if (files.size() > 1)
      return std::unexpected("--crash-report reads one report: give at most one file");
    if (!files.empty()) invocation.crash_report = std::filesystem::path(*files.front());
    return invocation;
  }
  if (files.empty()) return std::unexpected("no file to inspect");
  for (const Native* file : files) {
    std::filesystem::path path(*file);
    const auto kind = kind_of(path);
    if (!kind) {
      return std::unexpected(
          path_text(path) +
          ": not a " + known_extensions() + " file (the extension decides, in lower case)");
    }
    // The path is moved from here, after kind_of and the refusal above have used it.
    invocation.inputs.push_back(Input{std::move(path), *kind});
  }
  if (invocation.preview_out) {
    // The list cannot be empty at this point, so this refuses two files or more, and front() below
    // is the only input.
    if (invocation.inputs.size() != 1)
      return std::unexpected("--preview-out names one picture: give exactly one file");
    // Compares the paths as written, without looking at the disk: "hero.vorn" and "./hero.vorn"
    // count as different here.
    if (*invocation.preview_out == invocation.inputs.front().path)
      return std::unexpected(std::string(picture_names_the_input));
  }
  return invocation;
}

std::string help_text(const std::optional<std::filesystem::path>& crash_report) {
  std::string text =
      "Usage: ambrel-inspect [--json] [--full] FILE...\n"
      "  or:  ambrel-inspect [--json] --preview [--size WxH] [--shapes] FILE...\n"
      "  or:  ambrel-inspect [--json] --preview-out PICTURE [--size WxH] [--shapes] FILE\n"
      "  or:  ambrel-inspect [--json] --crash-report [FILE]\n"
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
      "A model's texture files are looked up in its folder: found, missing, or found only with\n"
      "other letter case (which Windows finds and Linux does not). Absolute names, names whose\n"
      "\"..\" climbs above the model's folder, and names over ";
  // Both limits come from the constants that texture lookup is described by, so this sentence
  // follows when they change. It reads "names over 1024 bytes or 64 parts are".
  text += std::to_string(texture_name_limit) + " bytes or " + std::to_string(texture_part_limit);
  text +=
      " parts are\n"
      "reported as such, not looked up.\n"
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
      "  --preview              draws each file instead: a PNG picture beside it, named\n"
      "                         FILE.preview.png (hero.stroval.preview.png), whose name is "
      "printed.\n"
      "                         A model is drawn in a three-quarter view with its skeleton and a\n"
      "                         caption; an animation as a panel of curves per bone and blend\n"
      "                         shape, with its notifications\n"
      "  --preview-out PICTURE  the picture of the one file given, written to PICTURE\n"
      "  --size WxH             the picture's size in pixels (default 1024x768; 160x120 to "
      "8192x8192)\n"
      "  --shapes               a model's picture as a grid: the model, then each blend shape "
      "applied\n"
      "  --crash-report [FILE]  unscrambles a crash report of the converter and shows it;\n"
      "                         without FILE, the report in the per-user configuration folder";
  // The text so far ends without a line end, so that the path can follow after a colon, on a line
  // of its own indented to the column of the descriptions. Without a path, the next piece ends the
  // line.
  if (crash_report) text += ":\n                         " + path_text(*crash_report);
  text +=
      "\n"
      "  --color=WHEN           colours in text reports: auto (the default: only on a terminal,\n"
      "                         and not when NO_COLOR is set or TERM is dumb), always, or never.\n"
      "                         JSON is never coloured\n"
      "  --help, -h             this text\n"
      "  --version              the version\n"
      "  --                     every later argument is a file\n"
      "\n"
      "Exit status: 0 when every file was read cleanly, 1 when any could not be, 2 for a usage\n"
      "error (nothing is read then). When the reader of the output goes away (| head), the run\n"
      "ends there without a word, by SIGPIPE (141 in a shell; on Windows, exit status 141).\n";
  return text;
}

std::string version_text() { return "ambrel-inspect " + std::string(version) + "\n"; }

}  // namespace ambrel::inspect
