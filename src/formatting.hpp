#pragma once
// Numbers as the console shows them.
#include <cstdint>
#include <string>

namespace ambrel {

// Fixed notation with two decimals, correctly rounded: "2.50", "-0.00"; "NaN", "inf", "-inf".
std::string format_scale(float scale);

// An elapsed time in the largest unit that is at least 1 (s, ms, µs, ns), its fraction without
// trailing zeros and without rounding: "2s", "1.5ms", "12.000340601s", "999ns".
std::string format_elapsed(std::uint64_t nanoseconds);

}  // namespace ambrel
