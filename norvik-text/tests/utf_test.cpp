/*
 * Checks the UTF-8 and UTF-16 conversions against hand-written tables and against loops over whole
 * ranges of code points. One decoding table drives the step-by-step decoder, the validity check
 * and the lossy copy together, so the three must agree on where an ill-formed subpart ends. The
 * loops cover what tables cannot: they encode scalar values, convert them back, and compare the
 * validity check with a set built from the encoder alone. The UTF-16 cases then pair a strict
 * result with a lossy one for the same units.
 */
#include "norvik/text/utf.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace norvik::text {
namespace {

// One step of decoding: a code point, or nothing for an ill-formed subpart; and the bytes taken.
struct Step {
    std::optional<char32_t> code_point;
    std::size_t length;
};
constexpr std::optional<char32_t> bad = std::nullopt;

struct DecodeCase {
    const char* name;
    std::string bytes;
    // The lengths must add up to the size of bytes, because the test walks the steps and then
    // expects to stand at the end.
    std::vector<Step> steps;
};

// An ill-formed step takes the longest prefix that could still have begun a sequence, or one byte.
// E0 9F BF gives three steps: E0 needs A0..BF next, so 9F ends its subpart after one byte, and 9F
// and BF then fail alone. E2 82 at the end gives one step of two bytes, since 82 was allowed
// there.
const std::vector<DecodeCase> decode_cases = {
    {"ascii", "Az", {{U'A', 1}, {U'z', 1}}},
    {"two bytes", "\xC2\x80\xDF\xBF", {{0x80, 2}, {0x7FF, 2}}},
    {"three bytes", "\xE0\xA0\x80\xE2\x82\xAC\xEF\xBF\xBF", {{0x800, 3}, {0x20AC, 3}, {0xFFFF, 3}}},
    {"around surrogates", "\xED\x9F\xBF\xEE\x80\x80", {{0xD7FF, 3}, {0xE000, 3}}},
    {"four bytes", "\xF0\x90\x80\x80\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF",
     {{0x10000, 4}, {0x1F600, 4}, {0x10FFFF, 4}}},
    {"overlong two bytes", "\xC0\x80\xC1\xBF", {{bad, 1}, {bad, 1}, {bad, 1}, {bad, 1}}},
    {"overlong three bytes", "\xE0\x9F\xBF", {{bad, 1}, {bad, 1}, {bad, 1}}},
    {"overlong four bytes", "\xF0\x8F\xBF\xBF", {{bad, 1}, {bad, 1}, {bad, 1}, {bad, 1}}},
    {"encoded surrogates", "\xED\xA0\x80\xED\xBF\xBF",
     {{bad, 1}, {bad, 1}, {bad, 1}, {bad, 1}, {bad, 1}, {bad, 1}}},
    {"past U+10FFFF after F4", "\xF4\x90\x80\x80", {{bad, 1}, {bad, 1}, {bad, 1}, {bad, 1}}},
    {"lead F5 and FF", "\xF5\x80\xFF", {{bad, 1}, {bad, 1}, {bad, 1}}},
    {"lone continuations", "\x80\xBF", {{bad, 1}, {bad, 1}}},
    {"truncated two bytes at end", "a\xC3", {{U'a', 1}, {bad, 1}}},
    {"truncated three bytes at end", "\xE2\x82", {{bad, 2}}},
    {"truncated four bytes at end", "\xF0\x9F\x98", {{bad, 3}}},
    {"truncated then ascii", "\xE2\x82" "A", {{bad, 2}, {U'A', 1}}},
    {"truncated then new lead", "\xC3\xC3\xA9", {{bad, 1}, {0xE9, 2}}},
    {"F0 with a bad second byte", "\xF0\x80", {{bad, 1}, {bad, 1}}},
    {"ED with a bad second byte", "\xED\xA0", {{bad, 1}, {bad, 1}}},
    {"E1 80 then a bad third byte", "\xE1\x80\xC3\xA9", {{bad, 2}, {0xE9, 2}}},
    // The mixed example used to explain the practice: a, F1 80 80, E1 80, C2, b, 80, c, 80, BF, d.
    {"mixed", "\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",
     {{U'a', 1}, {bad, 3}, {bad, 2}, {bad, 1}, {U'b', 1}, {bad, 1}, {U'c', 1}, {bad, 1}, {bad, 1},
      {U'd', 1}}},
};

TEST(Utf8, DecodeStepsValidityAndLossy) {
    for (const DecodeCase& c : decode_cases) {
        SCOPED_TRACE(c.name);
        std::size_t pos = 0;
        bool all_good = true;
        std::string lossy;
        for (const Step& step : c.steps) {
            const std::size_t before = pos;
            EXPECT_EQ(decode_utf8(c.bytes, pos), step.code_point) << "at byte " << before;
            EXPECT_EQ(pos - before, step.length) << "at byte " << before;
            all_good = all_good && step.code_point.has_value();
            if (step.code_point) {
                // Built from the expected step, not from what the decoder returned, so utf8_lossy
                // is compared with the table itself.
                lossy.append(c.bytes, before, step.length);
            } else {
                lossy += "\xEF\xBF\xBD";
            }
        }
        // Catches a row whose steps stop short of the end of its bytes.
        EXPECT_EQ(pos, c.bytes.size());
        EXPECT_EQ(is_valid_utf8(c.bytes), all_good);
        EXPECT_EQ(utf8_lossy(c.bytes), lossy);
    }
}

// Nothing is returned both at the end and for ill-formed bytes; only the position tells them
// apart, as an ill-formed subpart moves it by at least one.
TEST(Utf8, DecodeAtEndLeavesPosition) {
    const std::string bytes = "ab";
    std::size_t pos = 2;
    EXPECT_EQ(decode_utf8(bytes, pos), std::nullopt);
    EXPECT_EQ(pos, 2u);
}

// The values sit on both sides of each change of length and of the surrogate gap. The zero byte is
// built by count, since a literal would end at it and give an empty string.
TEST(Utf8, EncodeBoundaries) {
    const struct {
        char32_t c;
        std::string bytes;
    } cases[] = {
        {0x0, std::string(1, '\0')},
        {0x7F, "\x7F"},
        {0x80, "\xC2\x80"},
        {0x7FF, "\xDF\xBF"},
        {0x800, "\xE0\xA0\x80"},
        {0xD7FF, "\xED\x9F\xBF"},
        {0xE000, "\xEE\x80\x80"},
        {0xFFFF, "\xEF\xBF\xBF"},
        {0x10000, "\xF0\x90\x80\x80"},
        {0x10FFFF, "\xF4\x8F\xBF\xBF"},
        // Not scalar values: written as U+FFFD.
        {0xD800, "\xEF\xBF\xBD"},
        {0xDFFF, "\xEF\xBF\xBD"},
        {0x110000, "\xEF\xBF\xBD"},
        {0xFFFFFFFF, "\xEF\xBF\xBD"},
    };
    for (const auto& c : cases) {
        // The existing character shows that the encoder appends and does not overwrite.
        std::string out = "x";
        append_utf8(out, c.c);
        EXPECT_EQ(out, "x" + c.bytes) << std::hex << static_cast<std::uint32_t>(c.c);
    }
}

// Every scalar value survives UTF-8 and UTF-16 round trips.
TEST(Utf, EveryScalarValueRoundTrips) {
    for (char32_t c = 0; c <= 0x10FFFF; ++c) {
        // Jumps the surrogates, which would be written as U+FFFD and so not decode to c.
        if (c == 0xD800) c = 0xE000;
        std::string utf8;
        append_utf8(utf8, c);
        std::size_t pos = 0;
        const auto decoded = decode_utf8(utf8, pos);
        // A fatal check, as the next line dereferences the result.
        ASSERT_TRUE(decoded.has_value()) << std::hex << static_cast<std::uint32_t>(c);
        ASSERT_EQ(*decoded, c);
        ASSERT_EQ(pos, utf8.size());
        const std::u16string utf16 = utf8_to_utf16(utf8);
        // U+1F600, for example, becomes the two units D83D DE00.
        ASSERT_EQ(utf16.size(), c < 0x10000 ? 1u : 2u);
        ASSERT_EQ(utf16_to_utf8(utf16), utf8) << std::hex << static_cast<std::uint32_t>(c);
    }
}

// Against an independent definition: a byte string is valid UTF-8 exactly when it is the
// encoding of scalar values. Checked for every 2-byte string and every 3-byte string with a
// three-byte lead.
TEST(Utf8, ValidityMatchesEncodingsOfScalarValues) {
    // Indexed by the bytes of an encoding read as one big-endian number: U+20AC is E2 82 AC, so
    // entry 0xE282AC. Two-byte encodings stay below 0x10000 and three-byte ones start at 0xE0A080,
    // so they cannot collide.
    std::vector<bool> encoded(1u << 24, false);
    for (char32_t c = 0x80; c < 0x10000; ++c) {
        if (c >= 0xD800 && c <= 0xDFFF) continue;
        std::string s;
        append_utf8(s, c);
        std::uint32_t index = 0;
        // The cast keeps bytes from 80 up from being sign-extended into the higher bits where char
        // is signed.
        for (const char ch : s) index = (index << 8) | static_cast<std::uint8_t>(ch);
        encoded[index] = true;
    }
    std::string s(2, '\0');
    for (std::uint32_t i = 0; i < 0x10000; ++i) {
        s[0] = static_cast<char>(i >> 8);
        s[1] = static_cast<char>(i & 0xFF);
        // Two ASCII bytes, or one two-byte encoding.
        const bool expected = (i >> 8) < 0x80 ? (i & 0xFF) < 0x80 : encoded[i];
        ASSERT_EQ(is_valid_utf8(s), expected) << std::hex << i;
    }
    s.resize(3);
    // The range is exactly the leads E0..EF, so a valid string here can only be a single
    // three-byte encoding.
    for (std::uint32_t i = 0xE00000; i < 0xF00000; ++i) {
        s[0] = static_cast<char>(i >> 16);
        s[1] = static_cast<char>((i >> 8) & 0xFF);
        s[2] = static_cast<char>(i & 0xFF);
        ASSERT_EQ(is_valid_utf8(s), static_cast<bool>(encoded[i])) << std::hex << i;
    }
}

struct Utf16Case {
    const char* name;
    std::u16string units;
    // Empty as soon as one surrogate is unpaired, even if the rest converts.
    std::optional<std::string> strict;
    std::string lossy;
};

TEST(Utf16, ToUtf8StrictAndLossy) {
    const std::string fffd = "\xEF\xBF\xBD";
    const std::vector<Utf16Case> cases = {
        {"empty", u"", "", ""},
        {"bmp", u"A\u00E9\u20AC\uFFFF", "A\xC3\xA9\xE2\x82\xAC\xEF\xBF\xBF", "A\xC3\xA9\xE2\x82\xAC\xEF\xBF\xBF"},
        {"pair", {0xD83D, 0xDE00}, "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
        {"highest pair", {0xDBFF, 0xDFFF}, "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
        {"leading lone high", {0xD800, u'A'}, std::nullopt, fffd + "A"},
        {"trailing lone high", {u'A', 0xDBFF}, std::nullopt, "A" + fffd},
        {"lone low", {u'A', 0xDC00, u'B'}, std::nullopt, "A" + fffd + "B"},
        {"reversed pair", {0xDE00, 0xD83D}, std::nullopt, fffd + fffd},
        {"two lows", {0xDC00, 0xDFFF}, std::nullopt, fffd + fffd},
        {"two highs then low", {0xD83D, 0xD83D, 0xDE00}, std::nullopt, fffd + "\xF0\x9F\x98\x80"},
        {"pair then low", {0xD83D, 0xDE00, 0xDE00}, std::nullopt, "\xF0\x9F\x98\x80" + fffd},
    };
    for (const Utf16Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(utf16_to_utf8(c.units), c.strict);
        EXPECT_EQ(utf16_to_utf8_lossy(c.units), c.lossy);
        // Only well-formed input can come back unchanged; a replaced surrogate would return as
        // U+FFFD.
        if (c.strict) {
            EXPECT_EQ(utf8_to_utf16(*c.strict), c.units);
        }
    }
}

TEST(Utf16, IllFormedUtf8BecomesReplacement) {
    // E2 82 is one truncated subpart and gives one U+FFFD. After F0 the second byte must be at
    // least 90, so F0 and 80 fail separately and give two.
    EXPECT_EQ(utf8_to_utf16("a\xE2\x82" "b\xF0\x80"), (std::u16string{u'a', 0xFFFD, u'b', 0xFFFD, 0xFFFD}));
}

}  // namespace
}  // namespace norvik::text
