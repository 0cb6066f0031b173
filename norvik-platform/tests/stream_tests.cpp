// Streams read from their start to their end: a file whole, a limit that holds, what is no
// stream.
#include <gtest/gtest.h>

#include <string>

#include "norvik/platform/stream.hpp"
#include "scratch_folder.hpp"
#include "test_support.hpp"

namespace norvik::platform {
namespace {

using ambrel::testing::ScratchFolder;
using testing::touch;
namespace fs = std::filesystem;

TEST(ReadStream, AWholeFileOrAFailure) {
  ScratchFolder folder;
  const std::string text = std::string("first\r\nsecond\0third", 19) + std::string(200'000, 'x');
  touch(folder / "list", text);
  const auto whole = read_stream(folder / "list", text.size());
  ASSERT_TRUE(whole.has_value()) << whole.error().message;
  EXPECT_EQ(*whole, text);
  // One byte more than the limit allows fails, with no system error code.
  const auto longer = read_stream(folder / "list", text.size() - 1);
  ASSERT_FALSE(longer.has_value());
  EXPECT_EQ(longer.error().code, 0);
  EXPECT_FALSE(read_stream(folder / "missing", 1024).has_value());
  fs::create_directory(folder / "folder");
  EXPECT_FALSE(read_stream(folder / "folder", 1024).has_value());
  touch(folder / "empty", "");
  EXPECT_EQ(read_stream(folder / "empty", 1024).value_or("not read"), "");
}

}  // namespace
}  // namespace norvik::platform
