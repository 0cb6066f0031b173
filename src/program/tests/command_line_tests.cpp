#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ambrel/command_line.hpp"
#include "ascii_utf16.hpp"

namespace ambrel {
namespace {

using testing::u16;
using testing::u16s;

TEST(SplitCommandLine, CRuntimeRules) {
  const struct {
    const char* line;
    std::vector<std::string> arguments;
  } cases[] = {
      {R"(prog a b)", {"a", "b"}},
      {"", {}},
      {"prog", {}},
      {"prog   ", {}},
      {"prog \t a \t\t b \t", {"a", "b"}},
      // The program's name: quotes switch quoting, backslashes are plain.
      {R"("C:\Program Files\ambrel.exe" x)", {"x"}},
      {R"(pr"o g"ram a)", {"a"}},
      {R"(C:\dir\prog.exe\ a)", {"a"}},
      {R"(C:\dir\"prog a)", {}},
      // Quoted paths and quotes inside arguments.
      {R"(prog "C:\My Files\walk.pravex")", {R"(C:\My Files\walk.pravex)"}},
      {R"(prog a"b c"d)", {"ab cd"}},
      {R"(prog "a""b")", {R"(a"b)"}},
      {R"(prog """a")", {R"("a)"}},
      {R"(prog "" x)", {"", "x"}},
      {R"(prog "")", {""}},
      {R"(prog "unterminated arg)", {"unterminated arg"}},
      // Backslashes: n before a quote give n/2; an odd run makes the quote literal.
      {R"(prog a\\\"b)", {R"(a\"b)"}},
      {R"(prog a\\"b c")", {R"(a\b c)"}},
      {R"(prog a\\\\b \\server\share\)", {R"(a\\\\b)", R"(\\server\share\)"}},
      {R"(prog \")", {R"(")"}},
      // A quoted folder with a trailing backslash swallows the rest of the line.
      {R"(prog "C:\My Dir\" next "arg")", {R"(C:\My Dir" next arg)"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(split_command_line(u16(c.line)), u16s(c.arguments)) << c.line;
  }
}

TEST(SplitCommandLine, KeepsUnpairedSurrogates) {
  const std::u16string line = u"prog a\xD800 \"\xDC00 b\"";
  EXPECT_EQ(split_command_line(line), (std::vector<std::u16string>{u"a\xD800", u"\xDC00 b"}));
}

}  // namespace
}  // namespace ambrel
