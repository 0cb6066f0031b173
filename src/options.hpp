#pragma once
// The converter's options: taking --scale, --skip-pause and --jobs out of the arguments, the number
// grammar of a scale, and the words that ask for the usage text or the version instead of a run.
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
  float scale = 1.0f;
  bool skip_pause = false;
  unsigned jobs = 0;  // from --jobs, 1 to most_jobs; 0 when not given
  std::vector<std::basic_string<CharT>> inputs;  // every other argument, in order
};

// Takes the options out of the arguments after the program's name. Works on the system's own
// argument strings: bytes on POSIX (char), UTF-16 on Windows (wchar_t), and char16_t.
template <class CharT>
TakenOptions<CharT> take_options(std::vector<std::basic_string<CharT>> arguments);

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
  unsigned jobs = 1;  // files converted at once
  std::vector<std::filesystem::path> inputs;  // exactly as the command line gave them
};

}  // namespace ambrel
