#pragma once
// Numbers from the little-endian bytes of a file or a buffer, at any alignment: copied into the
// value, never read through a cast pointer. The programs are built for little-endian machines.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace norvik::io {

static_assert(std::endian::native == std::endian::little, "values are loaded as stored");

template <class T>
T load_le(const std::byte* bytes) noexcept {
  T value;
  std::memcpy(&value, bytes, sizeof value);
  return value;
}

// An unsigned integer of `Width` bytes (1, 2 or 4), widened.
template <std::uint32_t Width>
std::uint32_t load_unsigned(const std::byte* bytes) noexcept {
  static_assert(Width == 1 || Width == 2 || Width == 4);
  if constexpr (Width == 1) return load_le<std::uint8_t>(bytes);
  else if constexpr (Width == 2) return load_le<std::uint16_t>(bytes);
  else return load_le<std::uint32_t>(bytes);
}
// The same for a width known only at run time.
inline std::uint32_t load_unsigned(const std::byte* bytes, std::uint32_t width) noexcept {
  return width == 1 ? load_unsigned<1>(bytes) : width == 2 ? load_unsigned<2>(bytes) : load_unsigned<4>(bytes);
}

}  // namespace norvik::io
