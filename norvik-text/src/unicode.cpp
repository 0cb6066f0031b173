#include "norvik/text/unicode.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>

#include "norvik/text/utf.hpp"
#include "unicode_tables.hpp"

namespace norvik::text {
namespace {

constexpr char32_t capital_sigma = 0x03A3;
constexpr char32_t small_sigma = 0x03C3;
constexpr char32_t final_sigma = 0x03C2;

std::uint32_t properties(char32_t c) noexcept {
    if (c > 0x10FFFF) return 0;
    const std::uint32_t key = (std::uint32_t{c} << 4) | 0xF;
    // The first run starts at U+0000, so the run found is never before the table.
    const auto it = std::upper_bound(detail::property_runs.begin(), detail::property_runs.end(), key);
    return *(it - 1) & 0xF;
}

// The simple mapping of `c` in `ranges`, or `c` itself. Only for scalar values: the shifted key
// must not overflow.
char32_t mapped(std::span<const detail::CaseRange> ranges, char32_t c) noexcept {
    const std::uint32_t key = (std::uint32_t{c} << 9) | 0x1FF;
    auto it = std::upper_bound(ranges.begin(), ranges.end(), key,
                               [](std::uint32_t k, const detail::CaseRange& r) { return k < r.key; });
    if (it == ranges.begin()) return c;
    --it;
    const std::uint32_t first = it->key >> 9;
    const std::uint32_t count = ((it->key >> 1) & 0xFF) + 1;
    const std::uint32_t stride = (it->key & 1) != 0 ? 2 : 1;
    const std::uint32_t offset = c - first;
    if (offset % stride != 0 || offset / stride >= count) return c;
    return static_cast<char32_t>(static_cast<std::int32_t>(c) + it->delta);
}

const detail::LowerSpecial* special_lower(char32_t c) noexcept {
    const auto it = std::lower_bound(detail::lower_specials.begin(), detail::lower_specials.end(), c,
                                     [](const detail::LowerSpecial& s, char32_t v) { return s.from < v; });
    return it != detail::lower_specials.end() && it->from == c ? &*it : nullptr;
}

// The code point that ends at `end`, moving `end` to its first byte; nothing when the bytes
// just before `end` are not a well-formed sequence.
std::optional<char32_t> previous_code_point(std::string_view s, std::size_t& end) noexcept {
    std::size_t start = end - 1;
    while (start > 0 && end - start < 4 && (static_cast<std::uint8_t>(s[start]) & 0xC0) == 0x80) --start;
    std::size_t pos = start;
    const auto c = decode_utf8(s, pos);
    if (!c || pos != end) return std::nullopt;
    end = start;
    return c;
}

// Final_Sigma context: a cased letter before the sigma and none after it, skipping
// case-ignorable characters on both sides. A character that is both case-ignorable and cased
// (U+02B0, U+0345, ...) is skipped like any other ignorable one. Ill-formed bytes end the search.
bool preceded_by_cased(std::string_view s, std::size_t end) noexcept {
    while (end > 0) {
        const auto c = previous_code_point(s, end);
        if (!c) return false;
        const std::uint32_t p = properties(*c);
        if ((p & detail::prop_case_ignorable) == 0) return (p & detail::prop_cased) != 0;
    }
    return false;
}

bool followed_by_cased(std::string_view s, std::size_t pos) noexcept {
    while (pos < s.size()) {
        const auto c = decode_utf8(s, pos);
        if (!c) return false;
        const std::uint32_t p = properties(*c);
        if ((p & detail::prop_case_ignorable) == 0) return (p & detail::prop_cased) != 0;
    }
    return false;
}

// Appends the ASCII bytes of `utf8` from `pos` on, each changed by `ascii_case`, and moves
// `pos` past them.
template <class AsciiCase>
void append_ascii_run(std::string& out, std::string_view utf8, std::size_t& pos, AsciiCase ascii_case) {
    std::size_t run_end = pos;
    while (run_end < utf8.size() && static_cast<std::uint8_t>(utf8[run_end]) < 0x80) ++run_end;
    if (run_end == pos) return;
    const std::size_t old_size = out.size();
    out.append(utf8.substr(pos, run_end - pos));
    // Local pointers, so that the stores cannot alias them and the loop vectorizes.
    char* const end = out.data() + out.size();
    for (char* p = out.data() + old_size; p != end; ++p) {
        *p = static_cast<char>(ascii_case(static_cast<unsigned char>(*p)));
    }
    pos = run_end;
}

// `utf8` with each run of ASCII bytes changed by `ascii_case` and each other code point
// appended by `other(out, code_point, start, end)`, `start` and `end` its bytes in `utf8`;
// ill-formed bytes are kept as they are.
template <class AsciiCase, class Other>
std::string mapped_text(std::string_view utf8, AsciiCase ascii_case, Other other) {
    std::string out;
    out.reserve(utf8.size());
    std::size_t pos = 0;
    while (pos < utf8.size()) {
        append_ascii_run(out, utf8, pos, ascii_case);
        if (pos == utf8.size()) break;
        const std::size_t start = pos;
        const auto c = decode_utf8(utf8, pos);
        if (c) {
            other(out, *c, start, pos);
        } else {
            out.append(utf8.substr(start, pos - start));
        }
    }
    return out;
}

}  // namespace

std::string to_lower(std::string_view utf8) {
    return mapped_text(
        utf8, [](unsigned char b) { return b | (static_cast<unsigned char>(b - 'A') < 26 ? 0x20 : 0); },
        [&](std::string& out, char32_t c, std::size_t start, std::size_t end) {
            if (c == capital_sigma) {
                const bool is_final = preceded_by_cased(utf8, start) && !followed_by_cased(utf8, end);
                append_utf8(out, is_final ? final_sigma : small_sigma);
            } else if (const auto* special = special_lower(c)) {
                for (const char32_t m : special->to) {
                    if (m == 0) break;
                    append_utf8(out, m);
                }
            } else {
                append_utf8(out, mapped(detail::lower_ranges, c));
            }
        });
}

std::string to_upper_simple(std::string_view utf8) {
    return mapped_text(
        utf8, [](unsigned char b) { return b & (static_cast<unsigned char>(b - 'a') < 26 ? 0xDF : 0xFF); },
        [](std::string& out, char32_t c, std::size_t, std::size_t) {
            append_utf8(out, mapped(detail::upper_ranges, c));
        });
}

bool is_printable(char32_t c) noexcept {
    if (c < 0x80) return c >= 0x20 && c < 0x7F;
    return (properties(c) & detail::prop_printable) != 0;
}

bool is_combining_mark(char32_t c) noexcept {
    if (c < 0x80) return false;
    return (properties(c) & detail::prop_mark) != 0;
}

}  // namespace norvik::text
