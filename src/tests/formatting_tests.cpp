/*
 * Pins the exact text that format_scale and format_elapsed produce, using tables of inputs and
 * expected strings that include the extremes of both input types.
 */
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>

#include "formatting.hpp"

namespace ambrel {
namespace {

// The sign survives rounding to zero and negative zero itself, but NaN is printed without one.
// Large values are written out in full, never with an exponent.
TEST(FormatScale, TwoDecimalsCorrectlyRounded) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const struct {
    float value;
    const char* text;
  } cases[] = {
      {1.0f, "1.00"},
      {2.5f, "2.50"},
      {0.01f, "0.01"},
      {100.0f, "100.00"},
      {-1.0f, "-1.00"},
      {0.005f, "0.00"},     // 0.00499999988... as f32
      {0.125f, "0.12"},     // exactly halfway: to even
      {0.375f, "0.38"},     // exactly halfway: to even
      {1.005f, "1.00"},     // 1.00499999523...
      {0.001f, "0.00"},
      {-0.001f, "-0.00"},
      {-0.0f, "-0.00"},
      {1e-45f, "0.00"},
      {FLT_MAX, "340282346638528859811704183484516925440.00"},
      {nan, "NaN"},
      {-nan, "NaN"},
      {inf, "inf"},
      {-inf, "-inf"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_scale(c.value), c.text) << c.text;
}

// The unit is the largest that gives at least 1, so 999'999'999 stays in milliseconds instead of
// becoming 1s. Trailing zeros of the fraction are dropped, and zero is given in nanoseconds.
TEST(FormatElapsed, LargestUnitAndNoRounding) {
  const struct {
    std::uint64_t nanoseconds;
    const char* text;
  } cases[] = {
      {2'000'000'000, "2s"},
      {250'000'000, "250ms"},
      {1'500'000, "1.5ms"},
      {999, "999ns"},
      {1'500'000'000, "1.5s"},
      {12'000'340'601, "12.000340601s"},
      {15'200'000, "15.2ms"},
      {999'999'999, "999.999999ms"},
      {1'001, "1.001\xC2\xB5s"},
      {1'000, "1\xC2\xB5s"},
      {999'999, "999.999\xC2\xB5s"},
      {1'000'000, "1ms"},
      {1'000'000'000, "1s"},
      {1'000'000'001, "1.000000001s"},
      {0, "0ns"},
      {18'446'744'073'709'551'615u, "18446744073.709551615s"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_elapsed(c.nanoseconds), c.text) << c.text;
}

}  // namespace
}  // namespace ambrel
