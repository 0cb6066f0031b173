#pragma once
// Tables generated into unicode_tables.cpp by tools/gen_unicode_tables.py.
#include <cstdint>
#include <span>

namespace norvik::text::detail {

// Property bits of a code point.
inline constexpr std::uint32_t prop_printable = 1;
inline constexpr std::uint32_t prop_mark = 2;            // general category Mn, Mc, Me
inline constexpr std::uint32_t prop_cased = 4;           // derived property Cased
inline constexpr std::uint32_t prop_case_ignorable = 8;  // derived property Case_Ignorable

// Runs of code points with equal property bits, sorted: each entry is
// (first code point << 4) | bits, and a run lasts until the next one begins.
// The first run starts at U+0000.
extern const std::span<const std::uint32_t> property_runs;

// Simple case mappings, as runs sharing one delta. key is
// (first << 9) | ((count - 1) << 1) | (stride == 2): the run maps first, first + stride, ...
// (count code points) to themselves plus delta. Sorted by key, runs do not overlap.
struct CaseRange {
    std::uint32_t key;
    std::int32_t delta;
};
extern const std::span<const CaseRange> lower_ranges;  // simple lower-case mappings
extern const std::span<const CaseRange> upper_ranges;  // simple upper-case mappings

// Unconditional lower-case mappings to several code points (they take precedence over
// lower_ranges), sorted by `from`; unused slots of `to` are zero.
struct LowerSpecial {
    char32_t from;
    char32_t to[3];
};
extern const std::span<const LowerSpecial> lower_specials;

}  // namespace norvik::text::detail
