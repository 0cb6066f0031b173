/*
 * Runs validate() over a table of models, each a fresh valid baseline with one edit applied, and
 * compares the error's kind, context and message with the row.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "norvik/model/model.hpp"

namespace norvik::model {
namespace {

// What the writer relies on, each broken once in an otherwise good model: the failure names the
// item; the good model passes.
TEST(ValidateModel, NamesWhatTheWriterCannotWrite) {
  struct Case {
    const char* what;
    std::function<void(Model&)> breaks;
    const char* context;  // empty: valid
    // Matched as a substring, unlike context, which must be equal.
    const char* message;
  };
  // The last number in a faces or weight_bones list is the byte count its message quotes: {0, 0,
  // 7, 3} gives 3.
  const Case cases[] = {
      {"a good model", [](Model&) {}, "", ""},
      {"a shape of a mesh that is not there", [](Model& m) { m.blend_shapes[1].base_mesh = 2; }, "blend shape 1",
       "blend shape \"frown\" deforms mesh 2, but the model has 2 meshes"},
      {"256 UV layers", [](Model& m) { m.meshes[1].uvs.resize(256); }, "mesh 1", "256 UV layers"},
      {"256 weights a vertex", [](Model& m) { m.meshes[0].maximum_influence = 256; }, "mesh 0", "256 weights"},
      {"face indices of 3 bytes", [](Model& m) { m.meshes[0].faces = {0, 0, 9, 9}; }, "mesh 0", "face indices of 9 bytes"},
      {"faces of 7 bytes", [](Model& m) { m.meshes[1].faces = {0, 0, 7, 7}; }, "mesh 1", "face indices of 7 bytes"},
      {"weight bones of 3 bytes", [](Model& m) { m.meshes[1].weight_bones = {0, 0, 7, 3}; }, "mesh 1",
       "weight bones of 3 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Model model;
    model.meshes.resize(2);
    // 255 here and in the next line is still accepted, so the 256 rows fail by exactly one.
    model.meshes[0].uvs.resize(255);
    model.meshes[1].maximum_influence = 255;
    model.meshes[1].faces = {0, 0, 12, 12};
    model.blend_shapes.emplace_back().name = "smile";
    model.blend_shapes.emplace_back().name = "frown";
    model.blend_shapes[1].base_mesh = 1;
    c.breaks(model);
    const auto valid = validate(model);
    if (std::string_view(c.context).empty()) {
      // The streamed text is evaluated only on failure, so error() is not read from a valid
      // result.
      EXPECT_TRUE(valid) << io::describe(valid.error());
      continue;
    }
    // Leaves the whole test if validation passed, since the checks below need an error to read.
    ASSERT_FALSE(valid);
    EXPECT_EQ(valid.error().kind, io::IoErrorKind::InvalidData);
    EXPECT_EQ(valid.error().context, c.context);
    EXPECT_NE(valid.error().message.find(c.message), std::string::npos) << valid.error().message;
  }
}

}  // namespace
}  // namespace norvik::model
