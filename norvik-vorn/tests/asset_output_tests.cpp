#include <gtest/gtest.h>

#include <filesystem>

#include "norvik/vorn/asset_output.hpp"

namespace norvik::vorn {
namespace {

namespace fs = std::filesystem;

TEST(OutputPath, ReplacesTheTextAfterTheFileNamesLastDot) {
  struct Case {
    const char* source;
    const char* output;
  };
  const Case cases[] = {
      {"walk.pravex", "walk.vorn"},
      {"scene.final.stroval", "scene.final.vorn"},
      {".pravex", ".pravex.vorn"},
      {"walk.", "walk.vorn"},
      {"noext", "noext.vorn"},
      {"..pravex", "..vorn"},
      {"assets/walk.pravex", "assets/walk.vorn"},
      {"../v1.2/noext", "../v1.2/noext.vorn"},  // a dot in a folder name is not the extension
      {"a.b/.hidden", "a.b/.hidden.vorn"},
      {"/abs/dir.x/Model.STROVAL", "/abs/dir.x/Model.vorn"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(output_path(fs::path(c.source)), fs::path(c.output)) << c.source;
  }
}

TEST(IndexType, SwitchesWidthAbove255And65535) {
  struct Case {
    std::uint64_t largest;
    VornPropertyType type;
  };
  for (const Case& c : {Case{0, VornPropertyType::Byte}, Case{255, VornPropertyType::Byte},
                        Case{256, VornPropertyType::Short}, Case{65535, VornPropertyType::Short},
                        Case{65536, VornPropertyType::Integer32},
                        Case{0xFFFFFFFFu, VornPropertyType::Integer32}}) {
    EXPECT_EQ(index_type(c.largest), c.type) << c.largest;
  }
}

TEST(VornProperty, BulkAppendEncodesLikePushingEachValue) {
  VornProperty pushed("vp", VornPropertyType::Vector3);
  VornProperty bulk("vp", VornPropertyType::Vector3);
  pushed.push(Vector3{-1, -2, -3});
  bulk.push(Vector3{-1, -2, -3});
  {
    auto out = bulk.append<Vector3>(1000);
    for (int i = 0; i < 1000; ++i) {
      const Vector3 v{static_cast<float>(i), 0.5f, static_cast<float>(-i)};
      pushed.push(v);
      out(v);
    }
  }
  bulk.append<Vector3>(0);
  EXPECT_EQ(bulk.count(), 1001u);
  ASSERT_EQ(bulk.payload().size(), pushed.payload().size());
  EXPECT_TRUE(std::equal(bulk.payload().begin(), bulk.payload().end(), pushed.payload().begin()));
  EXPECT_EQ(std::get<Vector3>(bulk.value(1000)), (Vector3{999, 0.5f, -999}));
}

TEST(VornPropertyDeathTest, BulkAppendKeepsTheTypeAndCountChecks) {
  VornProperty bytes("b", VornPropertyType::Byte);
  EXPECT_EXIT(bytes.append<std::uint16_t>(1), ::testing::ExitedWithCode(101), "");
  EXPECT_EXIT(
      {
        auto out = bytes.append<std::uint8_t>(1);
        out(1);
        out(2);
      },
      ::testing::ExitedWithCode(101), "");
  EXPECT_EXIT({ auto out = bytes.append<std::uint8_t>(2); out(1); }, ::testing::ExitedWithCode(101), "");
}

}  // namespace
}  // namespace norvik::vorn
