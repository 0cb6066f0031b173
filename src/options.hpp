#pragma once
// The converter's options: taking them out of the arguments (--scale, --skip-pause, --jobs, and
// for builds --strict, --verbose, --keep-unchanged, -o, --out-dir, --report, --files-from), the
// number grammar of a scale, and the words that ask for the usage text or the version instead of
// a run.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ambrel {

// Parses a scale value: an optional sign, then "inf", "infinity" or "nan" in any letter case,
// or decimal digits with at most one point (at least one digit) and an optional exponent.
// Converts to the nearest f32, correctly rounded; beyond the f32 range gives infinity (or
// zero). Nothing when the text is not such a number.
std::optional<float> parse_scale(std::string_view text);

// The most workers --jobs asks for.
inline constexpr unsigned most_jobs = 64;

template <class CharT>
struct TakenOptions {
  using Text = std::basic_string<CharT>;
  float scale = 1.0f;
  bool skip_pause = false;
  unsigned jobs = 0;  // from --jobs, 1 to most_jobs; 0 when not given
  bool strict = false;          // the exit status tells the result
  bool verbose = false;         // each failure's reason on a line of its own
  bool keep_unchanged = false;  // an earlier output of the very same bytes is left as it is
  std::optional<Text> output;      // -o FILE, --output FILE, --output=FILE
  std::optional<Text> out_dir;     // --out-dir DIR, --out-dir=DIR
  std::optional<Text> report;      // --report FILE, --report=FILE
  std::optional<Text> files_from;  // --files-from FILE, --files-from=FILE; "-": standard input
  std::vector<Text> inputs;  // every other argument, in order
};

// Takes the options out of the arguments after the program's name, each at its first occurrence
// (a repeat stays an input): the words that name a path first, then --scale, the flags and
// --jobs. A value the option does not take leaves the words where they are: a path is any text
// that does not start with "-" (but "-" itself for --files-from), so `-o --strict` takes no
// file named "--strict" (that is ./--strict). Works on the system's own argument strings: bytes
// on POSIX (char), UTF-16 on Windows (wchar_t), and char16_t.
template <class CharT>
TakenOptions<CharT> take_options(std::vector<std::basic_string<CharT>> arguments);

// The longest list --files-from reads (a million long paths fit), so that an endless stream
// such as /dev/zero fails instead of filling the memory.
inline constexpr std::size_t most_list_bytes = std::size_t{256} << 20;

// The entries of a list of inputs: one a line (ended by a line feed, or a carriage return and a
// line feed), or, when the list holds a NUL byte, one before each NUL (as `find -print0` writes
// them, for names that hold line feeds). A UTF-8 byte-order mark at the start is dropped and
// empty entries are skipped. Bytes as they are for char (POSIX names); UTF-8 made UTF-16 for the
// other units (Windows names; a sequence that is not UTF-8 becomes U+FFFD).
template <class CharT>
std::vector<std::basic_string<CharT>> split_input_list(std::string_view bytes);

// What a command line asks for: a conversion, or the usage text or the version in its place.
enum class Request : std::uint8_t { Convert, Help, Version };

// Only an argument that is exactly "--help", "-h" (or "/?" when `slash_question` is set, as on
// Windows) or "--version" asks; wherever it stands among the paths, the first such argument
// decides and nothing is converted. Every other argument is left to take_options, unchanged.
template <class CharT>
Request requested(const std::vector<std::basic_string<CharT>>& arguments, bool slash_question);

struct RunOptions {
  float scale = 1.0f;
  bool skip_pause = false;
  unsigned jobs = 1;         // files converted at once
  bool jobs_given = false;   // --jobs was given (otherwise one per usable processor)
  bool strict = false;
  bool verbose = false;
  bool keep_unchanged = false;
  std::optional<std::filesystem::path> output;
  std::optional<std::filesystem::path> out_dir;
  std::optional<std::filesystem::path> report;
  std::optional<std::filesystem::path> files_from;
  std::vector<std::filesystem::path> inputs;  // exactly as the command line gave them
};

}  // namespace ambrel
