#pragma once
// What the model and animation writers share: where the output goes and how wide index lists are.
#include <cstdint>
#include <filesystem>

#include "norvik/vorn/vorn_node.hpp"

namespace norvik::vorn {

// The Vorn file beside `source`: the text after the last dot of the file name becomes "vorn";
// a name without a dot, or whose only dot is its first character, gets ".vorn" appended.
// "walk.pravex" -> "walk.vorn", ".pravex" -> ".pravex.vorn", "noext" -> "noext.vorn".
std::filesystem::path output_path(const std::filesystem::path& source);

// The narrowest integer type for a list whose width is decided by `largest` (a count or the
// largest value): Byte up to 255, Short up to 65,535, Integer32 above.
constexpr VornPropertyType index_type(std::uint64_t largest) noexcept {
  if (largest <= 0xFF) return VornPropertyType::Byte;
  if (largest <= 0xFFFF) return VornPropertyType::Short;
  return VornPropertyType::Integer32;
}

}  // namespace norvik::vorn
