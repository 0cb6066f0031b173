#pragma once
// Unicode character properties, from tables generated out of the Unicode Character Database.
#include <string>
#include <string_view>

namespace norvik::text {

// Full Unicode lower-case mapping of UTF-8 text (SpecialCasing included, final sigma by context).
// Ill-formed input bytes are copied unchanged.
std::string to_lower(std::string_view utf8);

// Simple Unicode upper-case mapping of UTF-8 text, one character at a time: each takes its
// one-to-one upper-case mapping of UnicodeData, nothing else (no SpecialCasing, no context): σ
// and ς both become Σ, ı and i become I, İ, ß and ﬃ stay. This is how NTFS and Wine match file
// names letter case aside (NTFS's upcase table maps each UTF-16 unit so, and holds no mapping
// beyond U+FFFF: characters there are folded here all the same). Ill-formed input bytes are
// copied unchanged.
std::string to_upper_simple(std::string_view utf8);

// Printable: every assigned character except controls, format characters, surrogates,
// private use, unassigned code points, and separators other than U+0020 SPACE.
bool is_printable(char32_t c) noexcept;

// General category Mn, Mc or Me.
bool is_combining_mark(char32_t c) noexcept;

}  // namespace norvik::text
