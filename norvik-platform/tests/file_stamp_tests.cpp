// File stamps: which file a name stands for, and whether a file changed. The same test runs on
// both systems.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "norvik/platform/file.hpp"
#include "test_support.hpp"

namespace norvik::platform {
namespace {

namespace fs = std::filesystem;
using testing::touch;

FileStamp stamp(const fs::path& path, Links links = Links::Follow) {
  auto found = stamp_of(path, links);
  EXPECT_TRUE(found && *found) << path.string();
  return found && *found ? **found : FileStamp{};
}

TEST(FileStamp, IdentityNamesOneFileWhateverItsNames) {
  const fs::path root =
      fs::temp_directory_path() / ("norvik-file-stamp-" + std::to_string(std::rand()));
  fs::remove_all(root);
  fs::create_directories(root / "folder");
  touch(root / "model", "12345678");
  touch(root / "copy", "12345678");
  fs::create_hard_link(root / "model", root / "hard");

  const FileStamp model = stamp(root / "model");
  EXPECT_EQ(model.kind, FileKind::Regular);
  EXPECT_EQ(model.size, 8u);
  EXPECT_NE(model.identity, FileIdentity{});
  EXPECT_EQ(stamp(root / "folder" / ".." / "model").identity, model.identity);
  EXPECT_EQ(stamp(fs::absolute(root / "model")).identity, model.identity);
  EXPECT_EQ(stamp(root / "hard").identity, model.identity);
  EXPECT_NE(stamp(root / "copy").identity, model.identity);
  EXPECT_EQ(stamp(root / "folder").kind, FileKind::Folder);
  EXPECT_EQ(stamp(testing::null_device()).kind, FileKind::CharacterDevice);
  EXPECT_TRUE(is_special(FileKind::CharacterDevice));
  EXPECT_FALSE(is_special(FileKind::SymbolicLink));

  // Nothing there: no stamp, also below a file or a missing folder.
  for (const fs::path& missing : {root / "gone", root / "gone" / "x", root / "model" / "x"}) {
    auto found = stamp_of(missing, Links::DoNotFollow);
    ASSERT_TRUE(found) << missing.string() << ": " << found.error().message;
    EXPECT_FALSE(*found) << missing.string();
  }

  // A link followed is its target; examined itself it is a link of its own.
  if (testing::make_symbolic_link(root / "model", root / "link", false)) {
    EXPECT_EQ(stamp(root / "link").identity, model.identity);
    const FileStamp link = stamp(root / "link", Links::DoNotFollow);
    EXPECT_EQ(link.kind, FileKind::SymbolicLink);
    EXPECT_NE(link.identity, model.identity);
  }

  // The open file's stamp is its name's; a write of the same size through another handle
  // changes it, reading does not.
  auto file = File::open_read(root / "model");
  ASSERT_TRUE(file) << file.error().message;
  auto opened = file->stamp();
  ASSERT_TRUE(opened) << opened.error().message;
  EXPECT_EQ(*opened, stamp(root / "model"));
  char bytes[8];
  ASSERT_TRUE(file->read_at(0, bytes, sizeof bytes));
  EXPECT_EQ(*file->stamp(), *opened);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // past the clock's coarsest step
  {
    std::fstream rewrite(root / "model", std::ios::in | std::ios::out | std::ios::binary);
    rewrite.write("87654321", 8);
  }
  const FileStamp after = stamp(root / "model");
  EXPECT_EQ(after.identity, model.identity);
  EXPECT_EQ(after.size, 8u);
  EXPECT_NE(after, *opened);
  EXPECT_EQ(*file->stamp(), after);
  (void)file->close();
  fs::remove_all(root);
}

}  // namespace
}  // namespace norvik::platform
