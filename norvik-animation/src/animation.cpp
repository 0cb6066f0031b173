/*
 * Turns an attribute or a mode into its word by using the enumeration's value as the index into a
 * table.
 */
#include "norvik/animation/animation.hpp"

#include <cstddef>
#include <iterator>

#include "norvik/platform/fatal.hpp"

namespace norvik::animation {

// Counts from the last enumerator: 5 + 1 = 6 words, so a value added after BlendShape needs this
// line changed too.
static_assert(std::size(curve_attribute_names) ==
              static_cast<std::size_t>(CurveAttribute::BlendShape) + 1);
static_assert(std::size(curve_mode_names) == static_cast<std::size_t>(CurveMode::Relative) + 1);

std::string_view name_of(CurveAttribute attribute) {
  const auto index = static_cast<std::size_t>(attribute);
  NORVIK_CHECK(index < std::size(curve_attribute_names), "curve attribute out of range");
  return curve_attribute_names[index];
}

std::string_view name_of(CurveMode mode) {
  const auto index = static_cast<std::size_t>(mode);
  NORVIK_CHECK(index < std::size(curve_mode_names), "curve mode out of range");
  return curve_mode_names[index];
}

}  // namespace norvik::animation
