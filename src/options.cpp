#include "options.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cwchar>
#include <initializer_list>
#include <limits>
#include <system_error>
#include <type_traits>
#include <utility>

#include "ambrel/native_text.hpp"
#include "norvik/text/utf.hpp"

namespace ambrel {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }




// The value as ASCII, or nothing. The grammar is ASCII only, so text that is not valid Unicode
// (stray bytes, unpaired surrogates) or not ASCII can never be a number.
template <class CharT>
std::optional<std::string> ascii_of(std::basic_string_view<CharT> text) {
  std::string ascii;
  ascii.reserve(text.size());
  for (const CharT unit : text) {
    const auto code = static_cast<std::make_unsigned_t<CharT>>(unit);
    if (code > 0x7F) return std::nullopt;
    ascii += static_cast<char>(code);
  }
  return ascii;
}

template <class CharT>
std::optional<float> scale_value(std::basic_string_view<CharT> text) {
  if (text.empty()) return std::nullopt;
  const auto ascii = ascii_of(text);
  if (!ascii) return std::nullopt;
  return parse_scale(*ascii);
}

// Decimal power of the most significant non-zero digit, exponent included (saturated), for a
// mantissa whose value is not zero.
std::int64_t leading_power(std::string_view mantissa, std::int64_t exponent) {
  const std::size_t point = std::min(mantissa.find('.'), mantissa.size());
  for (std::size_t i = 0; i < mantissa.size(); ++i) {
    if (mantissa[i] == '.' || mantissa[i] == '0') continue;
    const std::int64_t position = i < point ? static_cast<std::int64_t>(point - i) - 1
                                            : -static_cast<std::int64_t>(i - point);
    return position + exponent;
  }
  return 0;
}

}  // namespace

std::optional<float> parse_scale(std::string_view text) {
  std::size_t pos = 0;
  const bool negative = !text.empty() && text[0] == '-';
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) ++pos;
  const std::string_view body = text.substr(pos);
  const float sign = negative ? -1.0f : 1.0f;
  if (equals_ascii_ignoring_case(body, "inf") || equals_ascii_ignoring_case(body, "infinity")) {
    return sign * std::numeric_limits<float>::infinity();
  }
  if (equals_ascii_ignoring_case(body, "nan")) {
    return std::copysign(std::numeric_limits<float>::quiet_NaN(), sign);
  }

  // Mantissa: digits with at most one point, at least one digit.
  std::size_t digits = 0;
  bool point = false;
  std::size_t i = pos;
  for (; i < text.size(); ++i) {
    if (is_digit(text[i])) ++digits;
    else if (text[i] == '.' && !point) point = true;
    else break;
  }
  if (digits == 0) return std::nullopt;
  const std::string_view mantissa = text.substr(pos, i - pos);

  std::int64_t exponent = 0;  // 64 bits: a long has only 32 on Windows
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    bool exponent_negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) exponent_negative = text[i++] == '-';
    const std::size_t exponent_start = i;
    for (; i < text.size() && is_digit(text[i]); ++i) {
      if (exponent < 1'000'000'000) exponent = exponent * 10 + (text[i] - '0');
    }
    if (i == exponent_start) return std::nullopt;
    if (exponent_negative) exponent = -exponent;
  }
  if (i != text.size()) return std::nullopt;

  // from_chars rounds correctly but takes no '+'; the grammar has been checked above.
  const std::string_view unsigned_text = text.substr(pos);
  float value = 0.0f;
  const auto result =
      std::from_chars(unsigned_text.data(), unsigned_text.data() + unsigned_text.size(), value,
                      std::chars_format::general);
  if (result.ec == std::errc::result_out_of_range) {
    // Rounded to infinity or to zero: far apart, so the leading digit's power tells which.
    value = leading_power(mantissa, exponent) >= 0 ? std::numeric_limits<float>::infinity()
                                                   : 0.0f;
  } else if (result.ec != std::errc() || result.ptr != text.data() + text.size()) {
    return std::nullopt;
  }
  return sign * value;
}

namespace {

// Takes the first "NAME VALUE" (both words, NAME any of `names`) or, only when no argument is
// exactly one of them, the first "LONG=VALUE" (LONG the last of `names`, the long name) whose
// value `value_of` accepts; an unreadable value leaves the words where they are. The value of
// the joined form may stand between quotes of one kind.
template <class CharT, class Value, class ValueOf>
void take_valued(std::vector<std::basic_string<CharT>>& arguments,
                 std::initializer_list<std::string_view> names, Value& value, ValueOf value_of) {
  using View = std::basic_string_view<CharT>;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    if (std::ranges::none_of(names, [&](std::string_view name) {
          return equals_ascii(View(arguments[i]), name);
        })) {
      continue;
    }
    if (i + 1 < arguments.size()) {
      if (auto taken = value_of(View(arguments[i + 1]))) {
        value = std::move(*taken);
        arguments.erase(arguments.begin() + static_cast<std::ptrdiff_t>(i),
                        arguments.begin() + static_cast<std::ptrdiff_t>(i + 2));
      }
    }
    return;
  }
  const std::string prefix = std::string(*(names.end() - 1)) + "=";
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    View argument(arguments[i]);
    if (!starts_with_ascii(argument, prefix)) continue;
    argument = argument.substr(prefix.size());
    if (!argument.empty() && (argument.front() == CharT('"') || argument.front() == CharT('\''))) {
      if (argument.size() < 2 || argument.back() != argument.front()) return;
      argument = argument.substr(1, argument.size() - 2);
    }
    if (auto taken = value_of(argument)) {
      value = std::move(*taken);
      arguments.erase(arguments.begin() + static_cast<std::ptrdiff_t>(i));
    }
    return;
  }
}

// Takes the first argument that is exactly `name`.
template <class CharT>
void take_flag(std::vector<std::basic_string<CharT>>& arguments, std::string_view name,
               bool& flag) {
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    if (!equals_ascii(std::basic_string_view<CharT>(arguments[i]), name)) continue;
    flag = true;
    arguments.erase(arguments.begin() + static_cast<std::ptrdiff_t>(i));
    return;
  }
}

// A path: any text that does not start with "-" (an option's word, or a name to give as ./-x);
// "-" itself only where `dash` allows it (standard input).
template <class CharT>
std::optional<std::basic_string<CharT>> path_value(std::basic_string_view<CharT> text, bool dash) {
  if (text.empty()) return std::nullopt;
  if (text.front() == CharT('-') && !(dash && text.size() == 1)) return std::nullopt;
  return std::basic_string<CharT>(text);
}

// A number of workers: a whole number from 1 to 64 in decimal digits, nothing else.
template <class CharT>
std::optional<unsigned> jobs_value(std::basic_string_view<CharT> text) {
  if (text.empty() || text.size() > 4) return std::nullopt;
  unsigned value = 0;
  for (const CharT unit : text) {
    if (unit < CharT('0') || unit > CharT('9')) return std::nullopt;
    value = value * 10 + static_cast<unsigned>(unit - CharT('0'));
  }
  if (value < 1 || value > most_jobs) return std::nullopt;
  return value;
}

}  // namespace

template <class CharT>
TakenOptions<CharT> take_options(std::vector<std::basic_string<CharT>> arguments) {
  using View = std::basic_string_view<CharT>;
  TakenOptions<CharT> taken;

  const auto path = [](View value) { return path_value(value, false); };
  take_valued(arguments, {"-o", "--output"}, taken.output, path);
  take_valued(arguments, {"--out-dir"}, taken.out_dir, path);
  take_valued(arguments, {"--report"}, taken.report, path);
  take_valued(arguments, {"--files-from"}, taken.files_from,
              [](View value) { return path_value(value, true); });

  take_valued(arguments, {"--scale"}, taken.scale,
              [](View value) { return scale_value(value); });
  take_flag(arguments, "--skip-pause", taken.skip_pause);
  take_flag(arguments, "--strict", taken.strict);
  take_flag(arguments, "--verbose", taken.verbose);
  take_flag(arguments, "--keep-unchanged", taken.keep_unchanged);
  take_valued(arguments, {"--jobs"}, taken.jobs,
              [](View value) { return jobs_value(value); });

  taken.inputs = std::move(arguments);
  return taken;
}

template <class CharT>
std::vector<std::basic_string<CharT>> split_input_list(std::string_view bytes) {
  if (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
  const bool nul_separated = bytes.find('\0') != std::string_view::npos;
  std::vector<std::basic_string<CharT>> entries;
  while (!bytes.empty()) {
    const std::size_t end = std::min(bytes.find(nul_separated ? '\0' : '\n'), bytes.size());
    std::string_view entry = bytes.substr(0, end);
    bytes.remove_prefix(std::min(end + 1, bytes.size()));
    if (!nul_separated && entry.ends_with('\r')) entry.remove_suffix(1);
    if (entry.empty()) continue;
    if constexpr (std::is_same_v<CharT, char>) {
      entries.emplace_back(entry);
    } else {
      const std::u16string units = norvik::text::utf8_to_utf16(norvik::text::utf8_lossy(entry));
      entries.emplace_back(units.begin(), units.end());
    }
  }
  return entries;
}

template <class CharT>
Request requested(const std::vector<std::basic_string<CharT>>& arguments, bool slash_question) {
  using View = std::basic_string_view<CharT>;
  for (const auto& argument : arguments) {
    const View word(argument);
    if (equals_ascii(word, "--help") || equals_ascii(word, "-h") ||
        (slash_question && equals_ascii(word, "/?"))) {
      return Request::Help;
    }
    if (equals_ascii(word, "--version")) return Request::Version;
  }
  return Request::Convert;
}

template TakenOptions<char> take_options(std::vector<std::string>);
template TakenOptions<char16_t> take_options(std::vector<std::u16string>);
#if WCHAR_MAX == 0xFFFF
template TakenOptions<wchar_t> take_options(std::vector<std::wstring>);
#endif
template std::vector<std::string> split_input_list(std::string_view);
template std::vector<std::u16string> split_input_list(std::string_view);
#if WCHAR_MAX == 0xFFFF
template std::vector<std::wstring> split_input_list(std::string_view);
#endif
template Request requested(const std::vector<std::string>&, bool);
template Request requested(const std::vector<std::u16string>&, bool);
#if WCHAR_MAX == 0xFFFF
template Request requested(const std::vector<std::wstring>&, bool);
#endif

}  // namespace ambrel
