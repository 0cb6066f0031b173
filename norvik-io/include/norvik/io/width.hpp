#pragma once
// The width rule of indices, frame numbers and counts stored in a width chosen from a count or a
// largest value, in the source formats and in the output alike: up to 255 one byte, up to
// 65,535 two bytes, otherwise four.
#include <cstdint>
#include <type_traits>

#include "norvik/platform/fatal.hpp"

namespace norvik::io {

constexpr std::uint32_t width_for(std::uint64_t largest) noexcept {
  return largest <= 0xFF ? 1 : largest <= 0xFFFF ? 2 : 4;
}

// Calls `f` with the width as a compile-time constant (std::integral_constant<std::uint32_t, W>),
// so that each width gets a loop of its own; a width other than 1, 2 or 4 is an internal error.
template <class F>
decltype(auto) with_width(std::uint32_t width, F&& f) {
  switch (width) {
    case 1: return f(std::integral_constant<std::uint32_t, 1>{});
    case 2: return f(std::integral_constant<std::uint32_t, 2>{});
    case 4: return f(std::integral_constant<std::uint32_t, 4>{});
    default: platform::fatal("a field width other than 1, 2 or 4");
  }
}

// The same for a pair of widths: f(integral_constant<In>, integral_constant<Out>).
template <class F>
decltype(auto) with_widths(std::uint32_t in, std::uint32_t out, F&& f) {
  return with_width(in, [&](auto in_width) -> decltype(auto) {
    return with_width(out, [&](auto out_width) -> decltype(auto) { return f(in_width, out_width); });
  });
}

}  // namespace norvik::io
