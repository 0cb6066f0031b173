// Folders as every system promises them: listing, the folder test, creating folders and writing
// small files.
#include <gtest/gtest.h>

#include <algorithm>
#include <span>
#include <string>
#include <vector>

#include "norvik/platform/folders.hpp"
#include "scratch_folder.hpp"
#include "test_support.hpp"

namespace norvik::platform {
namespace {

using ambrel::testing::ScratchFolder;
using testing::read_all;
using testing::touch;
namespace fs = std::filesystem;

// Sorting lets the tests compare whole lists whatever order list_directory yields. A listing that
// fails to start is recorded as a failure and gives an empty list; EXPECT and a plain return are
// used because gtest's ASSERT macros work only in functions returning void.
std::vector<fs::path> sorted_names(const fs::path& folder) {
  auto listing = list_directory(folder);
  EXPECT_TRUE(listing.has_value()) << folder.string();
  if (!listing) return {};
  // A listing can have a value and still not be complete, so this is checked apart from
  // has_value().
  EXPECT_TRUE(listing->complete);
  std::vector<fs::path> names = listing->names;
  std::sort(names.begin(), names.end());
  return names;
}

TEST(ListDirectory, OneLevelWithHiddenEntriesWithoutDotEntries) {
  ScratchFolder folder;
  touch(folder.path / "walk.pravex");
  touch(folder.path / ".hidden");
  testing::hide(folder.path / ".hidden");
  fs::create_directory(folder.path / "more");
  // This file lies one level further down; its absence from the expected names shows that the
  // listing does not descend.
  touch(folder.path / "more" / "deep.pravex");
  // With and without a separator at the end of the folder's path.
  const fs::path with_separator = folder.path.native() + fs::path::preferred_separator;
  for (const fs::path& spelled : {folder.path, with_separator}) {
    // The whole list is compared, so a "." or ".." entry, or a missing hidden file, would fail
    // here. ".hidden" comes first because '.' sorts before the letters.
    EXPECT_EQ(sorted_names(spelled), (std::vector<fs::path>{".hidden", "more", "walk.pravex"}))
        << spelled.string();
  }
}

// An entry the listing calls no folder is examined no further: a folder, or a link that may
// lead to one, must never be called so.
TEST(ListDirectory, NeverRulesOutAFolderOrALink) {
  ScratchFolder folder;
  touch(folder.path / "walk.pravex");
  fs::create_directory(folder.path / "old.pravex");
  std::error_code linked;
  // The relative target is resolved from the link's own folder, so it means the sibling
  // "old.pravex". The error_code overload keeps a refusal from throwing; the loop below then
  // simply finds no link to check.
  fs::create_directory_symlink("old.pravex", folder.path / "link.pravex", linked);  // Windows may refuse
  auto listing = list_directory(folder.path);
  ASSERT_TRUE(listing.has_value());
  // not_folders runs parallel to names, entry i of one describing entry i of the other. The sizes
  // must agree before the loop indexes both, hence ASSERT.
  ASSERT_EQ(listing->not_folders.size(), listing->names.size());
  for (std::size_t i = 0; i < listing->names.size(); ++i) {
    const fs::path& name = listing->names[i];
    // Only the plain file may be flagged as no folder, and even that is not demanded: false means
    // no more than "not ruled out".
    if (name != "walk.pravex") EXPECT_FALSE(listing->not_folders[i]) << name.string();
  }
}

TEST(ListDirectory, FailsToStartOnAMissingFolderOrAFile) {
  ScratchFolder folder;
  touch(folder.path / "file.txt");
  for (const char* name : {"missing", "file.txt"}) {
    auto listing = list_directory(folder.path / name);
    // The error is read below, which is only valid when there is no value, so the test must stop
    // here otherwise.
    ASSERT_FALSE(listing.has_value()) << name;
    EXPECT_NE(listing.error().code, 0) << name;
    EXPECT_FALSE(listing.error().message.empty()) << name;
  }
}

TEST(IsFolder, FoldersOnlyAndTheUnreadableIsNoFolder) {
  ScratchFolder folder;
  fs::create_directory(folder.path / "dir");
  fs::create_directory(folder.path / ".hidden");
  testing::hide(folder.path / ".hidden");
  fs::create_directory(folder.path / "old.pravex");
  touch(folder.path / "file");
  // is_folder returns a plain answer with no error beside it, so a missing name, or a path that
  // runs through a file, has to come out as false.
  const struct {
    fs::path name;
    bool folder;
  } cases[] = {{"dir", true},         {".hidden", true},  {"old.pravex", true},
               {"file", false},       {"missing", false}, {fs::path("missing") / "below", false},
               {fs::path("file") / "below", false}};
  for (const auto& c : cases) {
    EXPECT_EQ(is_folder(folder.path / c.name), c.folder) << c.name.string();
  }
}

TEST(IsFolder, FollowsSymbolicLinks) {
  ScratchFolder folder;
  const fs::path& root = folder.path;
  fs::create_directory(root / "dir");
  touch(root / "file");
  // The dangling link is requested as a folder link, yet the answer must be false: what counts is
  // what the link leads to, not the kind it was made as.
  const struct {
    const char* link;
    const char* target;
    bool to_folder;  // the kind of link the system is asked for
    bool folder;     // what is_folder says through it
  } cases[] = {{"link-to-dir", "dir", true, true},
               {"link-to-file", "file", false, false},
               {"dangling", "gone", true, false}};
  for (const auto& c : cases) {
    // A refusal at any link skips the rest of the test, including the cases still to come.
    if (!testing::make_symbolic_link(root / c.target, root / c.link, c.to_folder)) {
      GTEST_SKIP() << "the system made no symbolic link";
    }
    EXPECT_EQ(is_folder(root / c.link), c.folder) << c.link;
  }
}

TEST(PathExists, FilesAndFoldersThroughLinksButNotWhatIsMissing) {
  ScratchFolder folder;
  const fs::path& root = folder.path;
  fs::create_directory(root / "dir");
  touch(root / "file");
  for (const char* name : {"dir", "file"}) EXPECT_TRUE(path_exists(root / name)) << name;
  // The last of these has an existing file as its parent, which must also read as "not there".
  for (const fs::path& name : {fs::path("missing"), fs::path("missing") / "below",
                               fs::path("file") / "below"}) {
    EXPECT_FALSE(path_exists(root / name)) << name.string();
  }
  // Unlike with is_folder, a link to a file counts here; only the link whose target is missing
  // does not.
  const struct {
    const char* link;
    const char* target;
    bool to_folder;
    bool exists;
  } links[] = {{"link-to-dir", "dir", true, true},
               {"link-to-file", "file", false, true},
               {"dangling", "gone", false, false}};
  for (const auto& c : links) {
    if (!testing::make_symbolic_link(root / c.target, root / c.link, c.to_folder)) {
      GTEST_SKIP() << "the system made no symbolic link";
    }
    EXPECT_EQ(path_exists(root / c.link), c.exists) << c.link;
  }
}

TEST(CreateFolders, CreatesParentsAcceptsExistingAndFailsOnAFileInTheWay) {
  ScratchFolder folder;
  const fs::path nested = folder.path / "Wexmoor" / "Kitbench" / "config";
  ASSERT_TRUE(create_folders(nested).has_value());
  EXPECT_TRUE(fs::is_directory(nested));
  // Asking again for folders that are all there succeeds, so callers need not test first. The root
  // path below is the extreme case: it exists already and has no parent to create.
  EXPECT_TRUE(create_folders(nested).has_value());
  EXPECT_TRUE(create_folders(folder.path.root_path()).has_value());

  touch(folder.path / "file");
  // A file in the way fails both as the last component and, on the next line, as a parent of the
  // folder wanted.
  EXPECT_FALSE(create_folders(folder.path / "file").has_value());
  EXPECT_FALSE(create_folders(folder.path / "file" / "below").has_value());
}

// The span views the string's own storage and copies nothing, so the string must outlive it. A
// temporary, as in bytes_of("report"), lasts until the end of the full expression, which covers
// the call it is passed to.
std::span<const std::byte> bytes_of(const std::string& text) { return std::as_bytes(std::span(text)); }

TEST(WriteSmallFile, CreatesAndTruncates) {
  ScratchFolder folder;
  const fs::path path = folder.path / "report";
  const std::string longer = "a longer first text";
  const std::string shorter = "short";
  ASSERT_TRUE(write_small_file(path, bytes_of(longer)).has_value());
  EXPECT_EQ(read_all(path), longer);
  // The second text is shorter on purpose: 5 bytes written over the first 19 without truncating
  // would read back as "shortger first text".
  ASSERT_TRUE(write_small_file(path, bytes_of(shorter)).has_value());
  EXPECT_EQ(read_all(path), shorter);
  // The parent folder is not created on the way; a missing one makes the write fail.
  EXPECT_FALSE(write_small_file(folder.path / "missing" / "report", bytes_of(shorter)).has_value());
}

// A folder in the way cannot be replaced: the write fails and leaves no temporary file beside it.
TEST(WriteSmallFile, AFolderInTheWayFailsAndLeavesNothingBeside) {
  ScratchFolder folder;
  fs::create_directory(folder.path / "taken");
  touch(folder.path / "other", "keep me");
  EXPECT_FALSE(write_small_file(folder.path / "taken", bytes_of("report")).has_value());
  EXPECT_TRUE(is_folder(folder.path / "taken"));
  // An exact list of names is what would reveal a temporary file left behind.
  EXPECT_EQ(sorted_names(folder.path), (std::vector<fs::path>{"other", "taken"}));
}

TEST(WriteSmallFile, ReplacesASymbolicLinkWithoutWritingItsTarget) {
  ScratchFolder folder;
  const fs::path target = folder.path / "precious";
  const fs::path path = folder.path / "report";
  touch(target, "keep me");
  if (!testing::make_symbolic_link(target, path, false)) {
    GTEST_SKIP() << "the system made no symbolic link";
  }
  ASSERT_TRUE(write_small_file(path, bytes_of("report")).has_value());
  EXPECT_EQ(read_all(target), "keep me");
  // symlink_status does not follow links, so "regular" proves that the link itself was replaced;
  // fs::status would say the same of a link still leading to the target.
  EXPECT_EQ(fs::symlink_status(path).type(), fs::file_type::regular);
  EXPECT_EQ(read_all(path), "report");
  EXPECT_EQ(sorted_names(folder.path), (std::vector<fs::path>{"precious", "report"}));
}

}  // namespace
}  // namespace norvik::platform
