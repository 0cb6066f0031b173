/*
 * Checks two small rules with tables of cases: how the output path follows from the source path,
 * and which unsigned type an index property gets for its largest value.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "norvik/vorn/asset_output.hpp"
#include "norvik/vorn/vorn_node.hpp"

namespace norvik::vorn {
namespace {

namespace fs = std::filesystem;

// A single dot at the start of the name does not begin an extension, so ".pravex" keeps its text
// and gains ".vorn". In "..pravex" the second dot does, which leaves "..vorn".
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

// Each border is tested from both sides, since the largest value itself still has to fit the
// narrower type.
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

}  // namespace
}  // namespace norvik::vorn
