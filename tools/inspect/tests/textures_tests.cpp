// How a texture name is read before it is looked up: split at either system's separators, and
// absolute, overlong or overdeep names set apart without being looked up.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "inspect.hpp"

namespace ambrel::inspect {
namespace {

using Status = TextureFound::Status;

std::string repeated(std::string_view text, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += text;
  return out;
}

TEST(TextureParts, SplitOrSetApart) {
  const struct {
    std::string name;
    std::optional<Status> not_looked_up;
    std::vector<std::string> parts;
  } cases[] = {
      {"tex/skin.png", {}, {"tex", "skin.png"}},
      {"tex\\skin.png", {}, {"tex", "skin.png"}},
      {"a//b\\/c/", {}, {"a", "b", "c"}},
      {"./x/../y", {}, {".", "x", "..", "y"}},
      {"1:x", {}, {"1:x"}},  // no drive letter
      {"ab:/x", {}, {"ab:", "x"}},
      {"", {}, {}},
      {"/etc/passwd", Status::Absolute, {}},
      {"/ETC/PASSWD", Status::Absolute, {}},
      {"\\Textures\\skin.png", Status::Absolute, {}},  // the current drive's root
      {"\\\\server\\share\\skin.png", Status::Absolute, {}},
      {"//server/share/skin.png", Status::Absolute, {}},
      {"C:\\Windows\\win.ini", Status::Absolute, {}},
      {"z:skin.png", Status::Absolute, {}},  // relative to drive Z's current folder
      {"C:", Status::Absolute, {}},
      {std::string("/").append(repeated("a", 2000)), Status::Absolute, {}},  // absolute, whatever its length
      {repeated("a", 1024), {}, {repeated("a", 1024)}},
      {repeated("a", 1025), Status::TooLong, {}},
      {repeated("./", 4'000'000), Status::TooLong, {}},
      {repeated("a/", 63) + "a", {}, std::vector<std::string>(64, "a")},
      {repeated("a/", 64), {}, std::vector<std::string>(64, "a")},
      {repeated("a/", 64) + "a", Status::TooDeep, {}},
      {repeated("a//", 64) + "a", Status::TooDeep, {}},
  };
  for (const auto& c : cases) {
    const TextureParts parts = texture_parts(c.name);
    EXPECT_EQ(parts.not_looked_up, c.not_looked_up) << c.name.substr(0, 40);
    EXPECT_EQ(std::vector<std::string>(parts.parts.begin(), parts.parts.end()), c.parts)
        << c.name.substr(0, 40);
  }
}

}  // namespace
}  // namespace ambrel::inspect
