// Room set aside for a file being written: granted or not, the file's size and content stay
// what the writes make them.
#include <gtest/gtest.h>

#include <string>

#include "norvik/platform/file.hpp"
#include "scratch_folder.hpp"
#include "test_support.hpp"

namespace norvik::platform {
namespace {

using ambrel::testing::ScratchFolder;
using testing::read_all;
namespace fs = std::filesystem;

TEST(FileReserve, KeepsTheSizeAndTheContent) {
  ScratchFolder folder;
  const fs::path target = folder.path / "out.bin";
  auto replacing = ReplacingFile::create(target, NewFileMode::LikeEarlier);
  ASSERT_TRUE(replacing.has_value());
  File* file = &replacing->file();
  const std::string first = "abc", then = "defg";
  ASSERT_EQ(file->write_at(0, first.data(), first.size()).value_or(0), first.size());
  // More than the file holds, less, and nothing: none of them changes its size.
  for (const std::uint64_t size : {std::uint64_t{1} << 20, std::uint64_t{2}, std::uint64_t{0}}) {
    SCOPED_TRACE(size);
    (void)file->reserve(size);  // a system or file system may refuse; the promise is the same
    EXPECT_EQ(file->stamp().value_or(FileStamp{}).size, first.size());
  }
  ASSERT_EQ(file->write_at(first.size(), then.data(), then.size()).value_or(0), then.size());
  EXPECT_EQ(file->stamp().value_or(FileStamp{}).size, first.size() + then.size());
  ASSERT_TRUE(replacing->commit(target).has_value());
  EXPECT_EQ(read_all(target), first + then);
  EXPECT_EQ(fs::file_size(target), first.size() + then.size());
}

}  // namespace
}  // namespace norvik::platform
