/*
 * Parses a numbered property's name back into its number, undoing name() for numbers that fit 32
 * bits.
 */
#include "norvik/vorn/schema_kinds.hpp"

namespace norvik::vorn::schema {

std::optional<std::uint32_t> Numbered::number(std::string_view name) const noexcept {
  // Without the size test, a bare "u" would parse as 0.
  if (!name.starts_with(prefix) || name.size() == prefix.size()) return std::nullopt;
  const std::string_view digits = name.substr(prefix.size());
  // As name() writes them: no leading zero but in "0" itself.
  if (digits.size() > 1 && digits[0] == '0') return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    // Checked after each digit, so the 64-bit value cannot wrap however long the name.
    if (value > 0xFFFFFFFF) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

}  // namespace norvik::vorn::schema
