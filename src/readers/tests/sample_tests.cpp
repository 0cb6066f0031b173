/*
 * Opens two asset files through FileSource, reads each with the reader for its format and checks
 * that the expected contents are there. A read returns descriptions of the curves and meshes, and
 * keys_of and values_of then fetch their numbers from the same source, so the source has to stay
 * open after the read. Each step is asserted before its result is dereferenced.
 */
#include <gtest/gtest.h>

#include <set>

#include "reader_test_support.hpp"

namespace ambrel::test {
namespace {

using norvik::animation::CurveAttribute;

const std::filesystem::path samples = AMBREL_SAMPLES_DIR;

// The bundled samples read and hold what they are there to show.
TEST(BundledSamples, WalkCycle) {
  auto source = norvik::io::FileSource::open(samples / "walk.pravex");
  ASSERT_TRUE(source.has_value()) << explain(source.error());
  auto animation = pravex::read(*source);
  ASSERT_TRUE(animation.has_value()) << explain(animation.error());
  EXPECT_TRUE(animation->looping);
  std::set<std::string> bones;
  std::set<CurveAttribute> attributes;
  for (const auto& curve : animation->curves) {
    for (const KeyValues& key : keys_of(curve, *source)) EXPECT_LE(key.frame, 32u);  // one cycle
    attributes.insert(curve.attribute);
    // This leans on the order of the enumerators: an attribute placed after Scale does not count
    // towards the bones. The set folds the curves of one bone into a single name.
    if (curve.attribute <= CurveAttribute::Scale) bones.insert(curve.name);
  }
  EXPECT_EQ(bones.size(), 6u);
  EXPECT_EQ(attributes, (std::set<CurveAttribute>{CurveAttribute::Translation, CurveAttribute::Rotation,
                                                   CurveAttribute::Scale, CurveAttribute::Notification,
                                                   CurveAttribute::BlendShape}));
  EXPECT_EQ(animation->mode_overrides.size(), 1u);
}

TEST(BundledSamples, SkinnedHero) {
  auto source = norvik::io::FileSource::open(samples / "hero.stroval");
  ASSERT_TRUE(source.has_value()) << explain(source.error());
  auto model = stroval::read(*source);
  ASSERT_TRUE(model.has_value()) << explain(model.error());
  EXPECT_EQ(model->skeleton.bones.size(), 5u);
  EXPECT_EQ(model->skeleton.bones[3].name, "arm_left");
  ASSERT_EQ(model->meshes.size(), 2u);
  for (const auto& mesh : model->meshes) {
    EXPECT_EQ(mesh.uv_layers(), 2u);
    EXPECT_EQ(mesh.maximum_influence, 2u);
    EXPECT_TRUE(mesh.colours);
    const MeshValues values = values_of(mesh, *source);
    // Asserted because the next check indexes the first normal.
    ASSERT_FALSE(values.normals.empty());
    EXPECT_NE(values.normals[0], (norvik::Vector3{}));
    EXPECT_GT(values.faces.size(), 0u);
  }
  ASSERT_EQ(model->materials.size(), 2u);
  EXPECT_EQ(model->materials[0].textures.size(), 3u);
  EXPECT_EQ(model->materials[1].textures.size(), 2u);
  ASSERT_EQ(model->blend_shapes.size(), 2u);
  EXPECT_EQ(model->blend_shapes[0].name, "bulge");
  // Counts one entry per delta kept, so a vertex moved by two deltas would count twice.
  EXPECT_EQ(values_of(*model, model->blend_shapes[1], *source).vertices.size(), 4u);
}

}  // namespace
}  // namespace ambrel::test
