#pragma once
// UTF-8 and UTF-16 validation and conversion.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace norvik::text {

// True when the bytes are well-formed UTF-8 (no overlongs, no surrogates, nothing above U+10FFFF).
bool is_valid_utf8(std::string_view bytes) noexcept;

// Decodes the code point at `pos`. On success advances `pos` past it and returns the code point;
// on an ill-formed sequence returns nothing and advances `pos` past the maximal ill-formed subpart
// (the number of bytes that U+FFFD replaces under the Unicode "best practice").
// At or past the end of `bytes` returns nothing and leaves `pos` unchanged.
std::optional<char32_t> decode_utf8(std::string_view bytes, std::size_t& pos) noexcept;

// Appends the UTF-8 encoding of a scalar value (U+FFFD for a surrogate or a value past U+10FFFF).
void append_utf8(std::string& out, char32_t c);

// UTF-8 with every ill-formed subpart replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// UTF-16 to UTF-8: strict (nothing for an unpaired surrogate) and lossy (U+FFFD for each).
std::optional<std::string> utf16_to_utf8(std::u16string_view units);
std::string utf16_to_utf8_lossy(std::u16string_view units);

// UTF-8 (assumed valid) to UTF-16; an ill-formed subpart still becomes U+FFFD.
std::u16string utf8_to_utf16(std::string_view utf8);

}  // namespace norvik::text
