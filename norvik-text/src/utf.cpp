#include "norvik/text/utf.hpp"

#include <cstdint>

namespace norvik::text {
namespace {

constexpr char32_t replacement_char = 0xFFFD;

constexpr bool is_surrogate(char32_t c) noexcept { return c >= 0xD800 && c <= 0xDFFF; }
constexpr bool is_high_surrogate(char32_t c) noexcept { return c >= 0xD800 && c <= 0xDBFF; }
constexpr bool is_low_surrogate(char32_t c) noexcept { return c >= 0xDC00 && c <= 0xDFFF; }

std::uint8_t byte_at(std::string_view s, std::size_t i) noexcept {
    return static_cast<std::uint8_t>(s[i]);
}

// Index of the first byte at or after `pos` that is not ASCII (bytes.size() if none).
std::size_t skip_ascii(std::string_view bytes, std::size_t pos) noexcept {
    while (pos < bytes.size() && byte_at(bytes, pos) < 0x80) ++pos;
    return pos;
}

}  // namespace

std::optional<char32_t> decode_utf8(std::string_view bytes, std::size_t& pos) noexcept {
    const std::size_t n = bytes.size();
    if (pos >= n) return std::nullopt;
    const std::uint8_t lead = byte_at(bytes, pos);
    if (lead < 0x80) {
        ++pos;
        return lead;
    }
    // Length and the allowed range of the second byte; the later bytes are always 80..BF.
    // The narrowed second-byte ranges exclude overlongs (E0, F0), surrogates (ED) and
    // values above U+10FFFF (F4).
    std::size_t length = 0;
    std::uint8_t low = 0x80;
    std::uint8_t high = 0xBF;
    char32_t c = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        c = lead & 0x1Fu;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        c = lead & 0x0Fu;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        c = lead & 0x07u;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        ++pos;  // 80..C1 and F5..FF never start a sequence
        return std::nullopt;
    }
    // Stop at the first byte that cannot continue: everything before it is one maximal subpart.
    for (std::size_t i = 1; i < length; ++i) {
        if (pos + i >= n) {
            pos += i;
            return std::nullopt;
        }
        const std::uint8_t b = byte_at(bytes, pos + i);
        if (b < low || b > high) {
            pos += i;
            return std::nullopt;
        }
        c = (c << 6) | (b & 0x3Fu);
        low = 0x80;
        high = 0xBF;
    }
    pos += length;
    return c;
}

bool is_valid_utf8(std::string_view bytes) noexcept {
    std::size_t pos = skip_ascii(bytes, 0);
    while (pos < bytes.size()) {
        if (!decode_utf8(bytes, pos)) return false;
        pos = skip_ascii(bytes, pos);
    }
    return true;
}

void append_utf8(std::string& out, char32_t c) {
    // Not a scalar value: there is no encoding, so write what a decoder would give for it.
    if (is_surrogate(c) || c > 0x10FFFF) c = replacement_char;
    auto put = [&out](char32_t v) { out.push_back(static_cast<char>(static_cast<unsigned char>(v))); };
    if (c < 0x80) {
        put(c);
    } else if (c < 0x800) {
        put(0xC0 | (c >> 6));
        put(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        put(0xE0 | (c >> 12));
        put(0x80 | ((c >> 6) & 0x3F));
        put(0x80 | (c & 0x3F));
    } else {
        put(0xF0 | (c >> 18));
        put(0x80 | ((c >> 12) & 0x3F));
        put(0x80 | ((c >> 6) & 0x3F));
        put(0x80 | (c & 0x3F));
    }
}

std::string utf8_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        const std::size_t ascii_end = skip_ascii(bytes, pos);
        out.append(bytes.substr(pos, ascii_end - pos));
        pos = ascii_end;
        if (pos == bytes.size()) break;
        const std::size_t start = pos;
        if (decode_utf8(bytes, pos)) {
            out.append(bytes.substr(start, pos - start));
        } else {
            append_utf8(out, replacement_char);
        }
    }
    return out;
}

namespace {

// Shared by the strict and lossy conversions; false on an unpaired surrogate when strict.
bool utf16_to_utf8_into(std::u16string_view units, std::string& out, bool strict) {
    out.reserve(units.size());
    for (std::size_t i = 0; i < units.size(); ++i) {
        char32_t c = units[i];
        if (is_surrogate(c)) {
            if (is_high_surrogate(c) && i + 1 < units.size() && is_low_surrogate(units[i + 1])) {
                c = 0x10000 + ((c - 0xD800) << 10) + (char32_t{units[i + 1]} - 0xDC00);
                ++i;
            } else if (strict) {
                return false;
            } else {
                c = replacement_char;
            }
        }
        append_utf8(out, c);
    }
    return true;
}

}  // namespace

std::optional<std::string> utf16_to_utf8(std::u16string_view units) {
    std::string out;
    if (!utf16_to_utf8_into(units, out, true)) return std::nullopt;
    return out;
}

std::string utf16_to_utf8_lossy(std::u16string_view units) {
    std::string out;
    utf16_to_utf8_into(units, out, false);
    return out;
}

std::u16string utf8_to_utf16(std::string_view utf8) {
    std::u16string out;
    out.reserve(utf8.size());
    std::size_t pos = 0;
    while (pos < utf8.size()) {
        // Ill-formed input is not expected here; should it come, it turns into U+FFFD.
        const char32_t c = decode_utf8(utf8, pos).value_or(replacement_char);
        if (c < 0x10000) {
            out.push_back(static_cast<char16_t>(c));
        } else {
            out.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
        }
    }
    return out;
}

}  // namespace norvik::text
