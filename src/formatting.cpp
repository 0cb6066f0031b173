/*
 * Turns scales and nanosecond counts into console text, the latter by integer division alone, with
 * with_fraction joining quotient and remainder.
 */
#include "formatting.hpp"

#include <charconv>
#include <cmath>

namespace ambrel {
namespace {

// "whole" then, when `fraction` is not 0, "." and `fraction` written with `width` digits
// without trailing zeros.
std::string with_fraction(std::uint64_t whole, std::uint64_t fraction, int width) {
  std::string out = std::to_string(whole);
  if (fraction != 0) {
    std::string digits = std::to_string(fraction);
    // Restores the leading zeros that to_string drops: 1050 ns has fraction 50 and width 3, so
    // "050", then "05", giving 1.05. The fraction must stay below 10^width, or the subtraction
    // wraps.
    digits.insert(0, static_cast<std::size_t>(width) - digits.size(), '0');
    digits.erase(digits.find_last_not_of('0') + 1);
    out += '.';
    out += digits;
  }
  return out;
}

}  // namespace

std::string format_scale(float scale) {
  if (std::isnan(scale)) return "NaN";
  if (std::isinf(scale)) return scale > 0 ? "inf" : "-inf";
  // The largest float has 39 integer digits; with sign, point and two decimals that is 43
  // characters, so the conversion always fits.
  char text[64];
  const auto result = std::to_chars(text, text + sizeof text, scale, std::chars_format::fixed, 2);
  return std::string(text, result.ptr);
}

std::string format_elapsed(std::uint64_t nanoseconds) {
  const std::uint64_t seconds = nanoseconds / 1'000'000'000;
  const std::uint64_t rest = nanoseconds % 1'000'000'000;
  if (seconds > 0) return with_fraction(seconds, rest, 9) + "s";
  if (rest >= 1'000'000) return with_fraction(rest / 1'000'000, rest % 1'000'000, 6) + "ms";
  if (rest >= 1'000) return with_fraction(rest / 1'000, rest % 1'000, 3) + "\xC2\xB5s";
  return std::to_string(rest) + "ns";
}

}  // namespace ambrel
