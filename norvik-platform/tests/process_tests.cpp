// The process as every system promises it: environment variables and the clock.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "norvik/platform/process.hpp"
#include "test_support.hpp"

namespace norvik::platform {
namespace {

// Every case works on the same variable, so each one replaces what the case before it left.
TEST(EnvironmentVariable, UnsetEmptyNonAsciiAndNotUnicode) {
  const char* name = "NORVIK_TEST_VARIABLE";
  const struct {
    const char* label;
    std::optional<std::string> value;  // nothing: unset
    bool not_unicode;                  // set to "x" and a unit no text holds instead
    std::optional<std::string> text;
    // Not compared for the unset case, which leaves the loop body before that check.
    bool valid_unicode;
  } cases[] = {
      {"unset", std::nullopt, false, std::nullopt, true},
      {"empty", "", false, "", true},
      {"non-ASCII", "x\xC2\xB5", false, "x\xC2\xB5", true},
      {"not Unicode", std::nullopt, true, "x\xEF\xBF\xBD", false},
  };
  for (const auto& c : cases) {
    if (c.not_unicode) testing::set_variable_not_unicode(name);
    else testing::set_variable(name, c.value);
    const auto value = environment_variable(name);
    // Ends the test on a mismatch, because *c.text below is only valid when both sides hold a
    // value.
    ASSERT_EQ(value.has_value(), c.text.has_value()) << c.label;
    if (!value) continue;
    EXPECT_EQ(value->text, *c.text) << c.label;
    EXPECT_EQ(value->valid_unicode, c.valid_unicode) << c.label;
  }
  testing::set_variable(name, std::nullopt);
}

TEST(MonotonicClock, CountsNanoseconds) {
  const std::uint64_t before = monotonic_nanoseconds();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const std::uint64_t elapsed = monotonic_nanoseconds() - before;
  // The 50 ms sleep is 50,000,000 ns, so a clock counting microseconds would give about 50,000 and
  // fail here; the wide upper bound leaves room for a late wake-up.
  EXPECT_GE(elapsed, 40'000'000u);
  EXPECT_LT(elapsed, 10'000'000'000u);
}

}  // namespace
}  // namespace norvik::platform
