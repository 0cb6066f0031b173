#include "norvik/text/unicode.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "norvik/text/utf.hpp"

namespace norvik::text {
namespace {

TEST(ToLower, Cases) {
    const struct {
        const char* name;
        std::string in;
        std::string out;
    } cases[] = {
        {"empty", "", ""},
        {"ascii", "Hello, WORLD @[`{ 09", "hello, world @[`{ 09"},
        {"single N", "N", "n"},
        {"latin-1 next to ascii", "\xC3\x80" "B\xC3\x9E", "\xC3\xA0" "b\xC3\xBE"},  // ÀBÞ
        // Every-other-code-point runs: Ā Ă Ą, the lower-case ones in between stay.
        {"alternating run", "\xC4\x80\xC4\x81\xC4\x82\xC4\x84", "\xC4\x81\xC4\x81\xC4\x83\xC4\x85"},
        // Į ends a run, İ is special, ı has no mapping, Ĳ starts the next run.
        {"run edges", "\xC4\xAE\xC4\xB1\xC4\xB2", "\xC4\xAF\xC4\xB1\xC4\xB3"},
        {"dotted capital I", "\xC4\xB0", "i\xCC\x87"},
        {"dotted capital I in a word", "\xC4\xB0STANBUL", "i\xCC\x87stanbul"},
        {"capital sharp s", "\xE1\xBA\x9E", "\xC3\x9F"},
        {"cyrillic", "\xD0\x9C\xD0\x9E\xD0\xA1\xD0\x9A\xD0\x92\xD0\x90 \xD0\x81\xD0\xB6",
         "\xD0\xBC\xD0\xBE\xD1\x81\xD0\xBA\xD0\xB2\xD0\xB0 \xD1\x91\xD0\xB6"},  // МОСКВА Ёж
        {"title-case digraph", "\xC7\x84\xC7\x85", "\xC7\x86\xC7\x86"},        // Ǆǅ
        {"grows two to three bytes", "\xC8\xBA", "\xE2\xB1\xA5"},              // Ⱥ
        {"shrinks three to one byte", "\xE2\x84\xAA", "k"},                    // Kelvin sign
        {"four-byte deseret", "\xF0\x90\x90\x80", "\xF0\x90\x90\xA8"},
        {"already lower", "stra\xC3\x9F" "e \xCE\xBB\xCF\x8C\xCE\xB3\xCE\xBF\xCF\x82 \xE6\x97\xA5",
         "stra\xC3\x9F" "e \xCE\xBB\xCF\x8C\xCE\xB3\xCE\xBF\xCF\x82 \xE6\x97\xA5"},
        {"ill-formed bytes kept", "A\xC3(B\xFF\xE2\x82", "a\xC3(b\xFF\xE2\x82"},
        {"surrogate encoding kept", "\xED\xA0\x80Z", "\xED\xA0\x80z"},

        // Capital sigma: final form only after a cased letter and not before one, with
        // case-ignorable characters skipped on both sides.
        {"word-final sigma", "\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3", "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82"},  // ΟΔΟΣ
        {"word-initial sigma", "\xCE\xA3\xCE\x91", "\xCF\x83\xCE\xB1"},                          // ΣΑ
        {"lone sigma", "\xCE\xA3", "\xCF\x83"},
        {"two words", "\xCE\x9F\xCE\xA3 \xCE\xA3\xCE\x91", "\xCE\xBF\xCF\x82 \xCF\x83\xCE\xB1"},
        {"double sigma", "\xCE\xA3\xCE\xA3", "\xCF\x83\xCF\x82"},
        {"after latin letter", "A\xCE\xA3", "a\xCF\x82"},
        {"after a digit", "1\xCE\xA3", "1\xCF\x83"},
        {"before a digit", "\xCE\x91\xCE\xA3" "1", "\xCE\xB1\xCF\x82" "1"},
        {"ignorable after", "\xCE\x91\xCE\xA3'", "\xCE\xB1\xCF\x82'"},
        {"ignorable before", "\xCE\x91'\xCE\xA3", "\xCE\xB1'\xCF\x82"},
        {"ignorable then letter", "\xCE\x91\xCE\xA3.\xCE\x92", "\xCE\xB1\xCF\x83.\xCE\xB2"},
        {"combining mark after", "\xCE\x91\xCE\xA3\xCC\x81", "\xCE\xB1\xCF\x82\xCC\x81"},
        {"combining marks both sides", "\xCE\x91\xCC\x81\xCE\xA3\xCC\x81\xCE\x92",
         "\xCE\xB1\xCC\x81\xCF\x83\xCC\x81\xCE\xB2"},
        {"only ignorables before", "'\xCE\xA3", "'\xCF\x83"},
        // U+02B0 is cased and case-ignorable at once: it is skipped, not taken as a letter.
        {"cased ignorable only before", "\xCA\xB0\xCE\xA3", "\xCA\xB0\xCF\x83"},
        {"cased ignorable only after", "\xCE\x91\xCE\xA3\xCA\xB0", "\xCE\xB1\xCF\x82\xCA\xB0"},
        {"ill-formed before", "\xCE\x91\xFF\xCE\xA3", "\xCE\xB1\xFF\xCF\x83"},
        {"truncated sequence before", "\xCE\x91\xCE\xCE\xA3", "\xCE\xB1\xCE\xCF\x83"},
        {"stray continuation before", "\xCE\x91\x80\xCE\xA3", "\xCE\xB1\x80\xCF\x83"},
        {"ill-formed after", "\xCE\x91\xCE\xA3\xFF\xCE\x92", "\xCE\xB1\xCF\x82\xFF\xCE\xB2"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(to_lower(c.in), c.out) << c.name;
    }
}

// The one-to-one mapping alone: what a file system that ignores letter case compares.
TEST(ToUpperSimple, Cases) {
    const struct {
        const char* name;
        std::string in;
        std::string out;
    } cases[] = {
        {"empty", "", ""},
        {"ascii", "Hello, world @[`{ 09", "HELLO, WORLD @[`{ 09"},
        // Σ, σ and final ς are one letter: two names that differ so are one name.
        {"every sigma", "\xCE\xA3\xCF\x83\xCF\x82", "\xCE\xA3\xCE\xA3\xCE\xA3"},
        {"capital sigma at the end of a word", "x\xCE\xA3 1.vorn", "X\xCE\xA3 1.VORN"},
        {"small sigma at the end of a word", "x\xCF\x83 1.vorn", "X\xCE\xA3 1.VORN"},
        {"dotless i", "\xC4\xB1", "I"},
        {"dotted capital I stays", "\xC4\xB0i", "\xC4\xB0I"},
        {"sharp s stays", "stra\xC3\x9F" "e \xE1\xBA\x9E", "STRA\xC3\x9F" "E \xE1\xBA\x9E"},
        {"ligature ffi stays", "\xEF\xAC\x83", "\xEF\xAC\x83"},
        {"iota with two accents stays", "\xCE\x90", "\xCE\x90"},  // ΐ: only a full mapping
        {"title-case digraph", "\xC7\x85\xC7\x86", "\xC7\x84\xC7\x84"},  // ǅǆ
        {"long s", "\xC5\xBF", "S"},
        {"Kelvin sign stays", "\xE2\x84\xAA" "k", "\xE2\x84\xAA" "K"},
        {"combining ypogegrammeni", "\xCD\x85", "\xCE\x99"},
        {"micro sign", "\xC2\xB5", "\xCE\x9C"},
        {"y with diaeresis leaves Latin-1", "\xC3\xBF", "\xC5\xB8"},
        {"grows two to three bytes", "\xC9\x90", "\xE2\xB1\xAF"},  // ɐ Ɐ
        {"shrinks three to two bytes", "\xE2\xB1\xA5", "\xC8\xBA"},  // ⱥ Ⱥ
        {"four-byte deseret", "\xF0\x90\x90\xA8", "\xF0\x90\x90\x80"},
        {"ill-formed bytes kept", "a\xC3(b\xFF\xE2\x82", "A\xC3(B\xFF\xE2\x82"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(to_upper_simple(c.in), c.out) << c.name;
    }
}

// For every scalar value (sigma aside, which depends on context): the result is well-formed,
// and lower-casing it again changes nothing.
TEST(ToLower, EveryCodePointIsStable) {
    for (char32_t c = 0; c <= 0x10FFFF; ++c) {
        if (c == 0xD800) c = 0xE000;
        if (c == 0x03A3) continue;
        std::string s;
        append_utf8(s, c);
        const std::string lower = to_lower(s);
        ASSERT_TRUE(is_valid_utf8(lower)) << std::hex << static_cast<std::uint32_t>(c);
        ASSERT_EQ(to_lower(lower), lower) << std::hex << static_cast<std::uint32_t>(c);
    }
}

TEST(CodePointProperties, PrintableAndCombining) {
    const struct {
        char32_t c;
        bool printable;
        bool mark;
    } cases[] = {
        {U'A', true, false},
        {U'~', true, false},
        {U' ', true, false},
        {U'\t', false, false},
        {0x00, false, false},
        {0x7F, false, false},
        {0x85, false, false},      // Cc
        {0xA0, false, false},      // no-break space, Zs
        {0xAD, false, false},      // soft hyphen, Cf
        {0x200B, false, false},    // zero width space, Cf
        {0x2028, false, false},    // Zl
        {0x2029, false, false},    // Zp
        {0x3000, false, false},    // ideographic space, Zs
        {0x0301, true, true},      // Mn
        {0x0903, true, true},      // Mc
        {0x20DD, true, true},      // Me
        {0xE0100, true, true},     // variation selector, Mn
        {0xE000, false, false},    // Co
        {0xF0000, false, false},   // Co
        {0x10FFFD, false, false},  // Co
        {0xD800, false, false},    // Cs
        {0xDFFF, false, false},    // Cs
        {0x0378, false, false},    // unassigned
        {0xFFFF, false, false},    // noncharacter
        {0x10FFFF, false, false},  // noncharacter
        {0x110000, false, false},  // not a code point
        {0x10000041, false, false},  // nor is this, though its low bits spell 'A'
        {0x1F600, true, false},    // emoji
        {0x1F3FB, true, false},    // emoji modifier, Sk
        {0x20000, true, false},    // inside a CJK ideograph range
        {0xAC00, true, false},     // first Hangul syllable
        {0xD7A3, true, false},     // last Hangul syllable
        {0xD7A4, false, false},    // just after them, unassigned
        {0xE0001, false, false},   // language tag, Cf
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "U+" << std::hex << static_cast<std::uint32_t>(c.c));
        EXPECT_EQ(is_printable(c.c), c.printable);
        EXPECT_EQ(is_combining_mark(c.c), c.mark);
    }
}

}  // namespace
}  // namespace norvik::text
