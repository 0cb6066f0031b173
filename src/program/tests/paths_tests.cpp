/*
 * Checks how paths are taken apart and how they are shown. extension and display_name work on the
 * last component, escape_controls changes a name only where it holds control characters or invalid
 * bytes, and quoted wraps a whole path in double quotes with a wider set of escapes. Byte strings
 * stand for POSIX paths and UTF-16 strings for Windows paths.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "ambrel/paths.hpp"

namespace ambrel {
namespace {

TEST(Extension, NoneEmptyOrText) {
  // A dot at the end gives an empty extension, which differs from none. A leading dot or a dot in
  // a folder's name does not count.
  EXPECT_EQ(extension(std::string_view("walk.")), std::optional<std::string_view>(""));
  EXPECT_EQ(extension(std::string_view("a.b.c")), std::optional<std::string_view>("c"));
  EXPECT_EQ(extension(std::string_view("noext")), std::nullopt);
  EXPECT_EQ(extension(std::string_view(".hidden")), std::nullopt);
  EXPECT_EQ(extension(std::string_view("dir.d/noext")), std::nullopt);
}

TEST(DisplayName, LastComponentAsLossyUtf8) {
  EXPECT_EQ(display_name(std::string_view("/assets/walk.pravex")), "walk.pravex");
  EXPECT_EQ(display_name(std::string_view("walk.pravex")), "walk.pravex");
  // The literal is split because the hex escape would otherwise take the following "a" as another
  // digit. The one invalid byte becomes U+FFFD, three bytes in UTF-8.
  EXPECT_EQ(display_name(std::string_view("w\xFF" "alk.pravex")), "w\xEF\xBF\xBD" "alk.pravex");
  EXPECT_EQ(display_name(std::string_view("/")), "");
  EXPECT_EQ(display_name(std::u16string_view(u"C:\\Assets\\walk.pravex")), "walk.pravex");
  // A lone surrogate becomes U+FFFD, while the proper pair below is joined into one four-byte
  // character.
  EXPECT_EQ(display_name(std::u16string_view(u"C:\\w\xD800.pravex")), "w\xEF\xBF\xBD.pravex");
  EXPECT_EQ(display_name(std::u16string_view(u"C:\\\xD83D\xDE00.pravex")),
            "\xF0\x9F\x98\x80.pravex");
}

TEST(EscapeControls, OnlyControlCharactersChange) {
  // The case with an explicit length of 9 holds a NUL, at which a view made from the bare literal
  // would end.
  const struct {
    std::string_view name;
    const char* shown;
  } cases[] = {
      {"walk.pravex", "walk.pravex"},
      {"e\x1b]0;PWNED\a\x1b[2J.pravex", R"(e\u{1b}]0;PWNED\u{7}\u{1b}[2J.pravex)"},
      {"a\n[Converter]         : Finished.pravex", R"(a\n[Converter]         : Finished.pravex)"},
      {std::string_view("t\tr\rz\0\x01\x1f.", 9), R"(t\tr\rz\0\u{1}\u{1f}.)"},
      {"del\x7f nel\xC2\x85 csi\xC2\x9B end\xC2\x9F",
       R"(del\u{7f} nel\u{85} csi\u{9b} end\u{9f})"},
      // Not controls: shown as they are, also where `quoted` would escape them.
      {R"(back\slash "quote" it's)", R"(back\slash "quote" it's)"},
      {"nbsp\xC2\xA0 zwsp\xE2\x80\x8B e\xCC\x81 \xF0\x9F\x98\x80",
       "nbsp\xC2\xA0 zwsp\xE2\x80\x8B e\xCC\x81 \xF0\x9F\x98\x80"},
      {"bad\xFF", "bad\xEF\xBF\xBD"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(escape_controls(c.name), c.shown) << c.shown;
}

// Unlike escape_controls, quoted keeps the value of each invalid byte. A cut sequence such as E2
// 82 and an encoded surrogate such as ED A0 80 are escaped byte by byte, so different bad names
// stay distinct.
TEST(Quoted, EscapesOnPosixPaths) {
  const struct {
    std::string_view path;
    const char* shown;
  } cases[] = {
      {"/Game Files/Bob's", R"("/Game Files/Bob\'s")"},
      {R"(C:\Game Files\Bob's)", R"("C:\\Game Files\\Bob\'s")"},
      {"say \"hi\"", R"("say \"hi\"")"},
      {std::string_view("t\tr\rn\nz\0.", 9), R"("t\tr\rn\nz\0.")"},
      {"esc\x1b" "del\x7f", R"("esc\u{1b}del\u{7f}")"},
      {"nel\xC2\x85 nbsp\xC2\xA0 zwsp\xE2\x80\x8B", R"("nel\u{85} nbsp\u{a0} zwsp\u{200b}")"},
      {"e\xCC\x81", R"("e\u{301}")"},
      {"caf\xC3\xA9 \xF0\x9F\x98\x80", "\"caf\xC3\xA9 \xF0\x9F\x98\x80\""},
      {"bad\xFF", R"("bad\x{ff}")"},
      {"cut\xE2\x82", R"("cut\x{e2}\x{82}")"},
      {"\xC3" "a", R"("\x{c3}a")"},
      {"\xED\xA0\x80", R"("\x{ed}\x{a0}\x{80}")"},
  };
  for (const auto& c : cases) EXPECT_EQ(quoted(c.path), c.shown) << c.shown;
}

TEST(Quoted, EscapesOnWindowsPaths) {
  const struct {
    std::u16string path;
    const char* shown;
  } cases[] = {
      {u"C:\\Game Files\\Bob's", R"("C:\\Game Files\\Bob\'s")"},
      {u"C:\\Locked", R"("C:\\Locked")"},
      {u"a\xD800" "b", R"("a\u{d800}b")"},
      {u"\xDC00", R"("\u{dc00}")"},
      {u"\xDE00\xD83D", R"("\u{de00}\u{d83d}")"},
      {u"\xD83D\xDE00", "\"\xF0\x9F\x98\x80\""},
      {u"e\x0301", R"("e\u{301}")"},
      {u"\xFEFF", R"("\u{feff}")"},
  };
  for (const auto& c : cases) EXPECT_EQ(quoted(std::u16string_view(c.path)), c.shown) << c.shown;
}

}  // namespace
}  // namespace ambrel
