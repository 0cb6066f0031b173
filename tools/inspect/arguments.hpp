#pragma once
// ambrel-inspect's command line, and the texts it shows about itself.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "inspect.hpp"

namespace ambrel::inspect {

struct Input {
  std::filesystem::path path;  // exactly as given
  FileKind kind;
};

struct Invocation {
  enum class Mode : std::uint8_t { Inspect, Preview, CrashReport, Help, Version };
  Mode mode = Mode::Inspect;
  bool json = false;
  // --color=auto|always|never: text reports in colour only on a terminal (and not with NO_COLOR
  // or TERM=dumb), always, or never. JSON is never coloured.
  enum class Colours : std::uint8_t { Auto, Always, Never };
  Colours colours = Colours::Auto;
  Options options;
  std::vector<Input> inputs;                          // Inspect: at least one
  std::optional<std::filesystem::path> crash_report;  // CrashReport: the file named, if any
  PreviewOptions preview;                             // Preview: --size, --shapes
  std::optional<std::filesystem::path> preview_out;   // Preview: --preview-out, for one file
};

// The refusal of a --preview-out that names the one input: by its text here, by the file's
// identity (another name for it) once the files can be examined.
inline constexpr std::string_view picture_names_the_input =
    "--preview-out names the file itself: give another name";

// Takes the arguments after the program's name, in the system's own strings. Every argument is
// checked before any file is read: an unknown option, no file, a file whose kind the extension
// does not tell, files beside --crash-report, or picture options that do not fit together give
// the message to show instead.
std::expected<Invocation, std::string> parse_arguments(
    std::span<const std::filesystem::path::string_type> arguments);

// "WIDTHxHEIGHT" in pixels, each within the picture's limits; nothing otherwise.
std::optional<picture::Size> parse_size(std::string_view text);

// The --help text; `crash_report` is where the converter's crash report is, when known.
std::string help_text(const std::optional<std::filesystem::path>& crash_report);

// The --version text: "ambrel-inspect 2.0.0" and a line end.
std::string version_text();

}  // namespace ambrel::inspect
