#pragma once
// What the model and the animation pictures share: colours, text sizes, number texts.
#include <algorithm>
#include <cstdint>
#include <string>

#include "picture.hpp"

namespace ambrel::picture {

inline constexpr Rgb background_top{236, 239, 243};
inline constexpr Rgb background_bottom{205, 211, 220};
inline constexpr Rgb panel_background{250, 251, 252};
inline constexpr Rgb caption_background{40, 44, 52};
inline constexpr Rgb caption_text{236, 238, 242};
inline constexpr Rgb caption_quiet{160, 168, 180};
inline constexpr Rgb ink{34, 38, 46};
inline constexpr Rgb quiet_ink{110, 118, 130};
inline constexpr Rgb rule{208, 213, 221};
inline constexpr Rgb notification_colour{196, 60, 150};

// Text heights in pixels, from the picture's size: 20, 15 and 12 at 1024x768.
struct TextSizes {
  int title, body, small;
};
inline TextSizes text_sizes(Size size) {
  const int base = std::clamp(std::min(size.width, size.height * 4 / 3) / 68, 9, 40);
  return {base + base / 3, base, std::max(base * 4 / 5, 8)};
}

// 1234567 as "1,234,567".
std::string grouped(std::uint64_t value);
// A number with `digits` significant digits, shortest form ("0.61", "1.9", "2e+03").
std::string significant(double value, int digits = 3);
// "1 vertex", "2 vertices".
std::string counted(std::uint64_t count, const char* one, const char* many);

}  // namespace ambrel::picture
