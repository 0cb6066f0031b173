// find_file on real folders: exact names, names whose letter case differs, missing ones, names
// that climb above the folder; each folder listed once, within a budget. The same test runs on both systems and
// must give the same answers.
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

  const std::string root_name = root.filename().string();
  const struct {
    std::vector<std::string_view> names;
    PathMatch match;
    std::vector<std::string> found;
  } cases[] = {
      {{"Textures", "Skin.png"}, PathMatch::Exact, {"Textures", "Skin.png"}},
      {{"textures", "SKIN.png"}, PathMatch::OtherCase, {"Textures", "Skin.png"}},
      {{"Textures", "..", "TOP.png"}, PathMatch::OtherCase, {"Textures", "..", "top.png"}},
      {{"TEXTURES", "..", "top.png"}, PathMatch::OtherCase, {"Textures", "..", "top.png"}},
      {{".", "top.png"}, PathMatch::Exact, {".", "top.png"}},
      {{"\xC3\xA4rger.png"}, PathMatch::OtherCase, {"\xC3\x84rger.png"}},  // ä for Ä
      {{"Textures", "Skin.jpg"}, PathMatch::Missing, {}},
      {{"Textures"}, PathMatch::Missing, {}},               // a folder, not a file
      {{"Textures", ".."}, PathMatch::Missing, {}},
      {{"top.png", "inside.png"}, PathMatch::Missing, {}},  // a file is no folder
      {{"top.png", "..", "top.png"}, PathMatch::Missing, {}},
      {{"Nothere", "..", "top.png"}, PathMatch::Missing, {}},  // ".." leaves a folder that is there
      {{"Other", "Skin.png"}, PathMatch::Missing, {}},
      {{}, PathMatch::Missing, {}},
      // Above the folder: never looked at, whatever is there.
      {{"..", root_name, "top.png"}, PathMatch::Outside, {}},
      {{"Textures", "..", "..", "x"}, PathMatch::Outside, {}},
      {{"Nothere", "..", ".", "..", "top.png"}, PathMatch::Outside, {}},
  };
  FolderListings listings{.folder = root, .entry_budget = SIZE_MAX, .entries_read = 0, .below = {}};
  for (const auto& c : cases) {
    const FoundPath found = find_file(listings, c.names);
    EXPECT_EQ(found.match, c.match) << (c.names.empty() ? "" : c.names.back());
    EXPECT_EQ(found.names, c.found);
  }

  // Each folder was listed once, then taken from the listings: a file added since is not seen
  // through them, and is through new ones.
  std::ofstream(root / "Textures" / "new.png") << "x";
  const std::string_view added[] = {"Textures", "new.png"};
  EXPECT_EQ(find_file(listings, added).match, PathMatch::Missing);
  FolderListings fresh{.folder = root, .entry_budget = SIZE_MAX, .entries_read = 0, .below = {}};
  EXPECT_EQ(find_file(fresh, added).match, PathMatch::Exact);

  // Once the budget of entries is read, no folder is listed; those listed before still answer.
  // (The folder's 3 entries and the folder itself.)
  FolderListings budget{.folder = root, .entry_budget = 4, .entries_read = 0, .below = {}};
  const std::string_view top[] = {"top.png"};
  EXPECT_EQ(find_file(budget, top).match, PathMatch::Exact);
  EXPECT_EQ(budget.entries_read, 4u);
  EXPECT_EQ(find_file(budget, added).match, PathMatch::OverBudget);
  EXPECT_EQ(find_file(budget, top).match, PathMatch::Exact);
  fs::remove_all(root);
}

}  // namespace
}  // namespace norvik::platform
