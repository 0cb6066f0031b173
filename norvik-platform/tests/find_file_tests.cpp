// find_file on real folders: exact names, names whose letter case differs, missing ones. The
// same test runs on both systems and must give the same answers.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "norvik/platform/folders.hpp"

namespace norvik::platform {
namespace {

namespace fs = std::filesystem;

fs::path utf8_path(std::string_view text) {
  return fs::path(std::u8string(text.begin(), text.end()));
}

TEST(FindFile, ExactOtherCaseOrMissing) {
  const fs::path root =
      fs::temp_directory_path() / ("norvik-find-file-" + std::to_string(std::rand()));
  fs::remove_all(root);
  fs::create_directories(root / "Textures");
  for (const char* name : {"Textures/Skin.png", "top.png", "\xC3\x84rger.png"})
    std::ofstream(root / utf8_path(name)) << "x";

  const struct {
    std::vector<const char*> names;
    PathMatch match;
    std::vector<const char*> found;
  } cases[] = {
      {{"Textures", "Skin.png"}, PathMatch::Exact, {"Textures", "Skin.png"}},
      {{"textures", "SKIN.png"}, PathMatch::OtherCase, {"Textures", "Skin.png"}},
      {{"Textures", "..", "TOP.png"}, PathMatch::OtherCase, {"Textures", "..", "top.png"}},
      {{".", "top.png"}, PathMatch::Exact, {".", "top.png"}},
      {{"\xC3\xA4rger.png"}, PathMatch::OtherCase, {"\xC3\x84rger.png"}},  // ä for Ä
      {{"Textures", "Skin.jpg"}, PathMatch::Missing, {}},
      {{"Textures"}, PathMatch::Missing, {}},               // a folder, not a file
      {{"top.png", "inside.png"}, PathMatch::Missing, {}},  // a file is no folder
      {{"Other", "Skin.png"}, PathMatch::Missing, {}},
      {{}, PathMatch::Missing, {}},
  };
  for (const auto& c : cases) {
    std::vector<fs::path> names, expected;
    for (const char* name : c.names) names.push_back(utf8_path(name));
    for (const char* name : c.found) expected.push_back(utf8_path(name));
    const FoundPath found = find_file(root, names);
    EXPECT_EQ(found.match, c.match) << (c.names.empty() ? "" : c.names.back());
    EXPECT_EQ(found.names, expected);
  }
  fs::remove_all(root);
}

}  // namespace
}  // namespace norvik::platform
