/*
 * Builds Pravex and Stroval files in memory, reads them back and checks that counts of 255, 256,
 * 65535 and 65536 give fields of 1, 2, 2 and 4 bytes. A table pairs each count with its expected
 * width and one of four check functions. Each function first compares the built size with a sum
 * worked out by hand, so a mistake in the builder shows apart from one in the reader, and then
 * compares the decoded values.
 */
#include <gtest/gtest.h>

#include <functional>

#include "reader_test_support.hpp"

namespace ambrel::test {
namespace {

using namespace asset_builder;

// Every variable width at its boundaries. Each case builds a file whose size shows the width the
// format demands, fills the field with the largest value of that width, and puts a known item
// after it, so a reader that took another width would read other values or miss the item.
struct WidthCase {
  const char* field;
  // Number of frames, bones or vertices, depending on the check. The width follows from this
  // count, not from the values stored in the field.
  std::uint32_t count;
  std::size_t width;
};

// Four bytes are handled apart because shifting a 32-bit value by 32 is undefined. For the others
// the shift gives 0xFF for one byte and 0xFFFF for two.
std::uint32_t largest(std::size_t width) {
  return width == 4 ? 0xFFFFFFFFu : (1u << (8 * width)) - 1;
}

// Three fields follow the frame count: the number of keys, the key's frame and the notification's
// frame. The expected size is therefore 93 bytes at width 1, 96 at width 2 and 102 at width 4.
void check_pravex_frame_width(const WidthCase& c) {
  PravexAsset a;
  a.frame_count = c.count;
  a.presence = 0x41;
  a.bones.resize(1);
  a.bones[0].translation.keys = {{largest(c.width), {1, 2, 3}}};
  // One less than the key's frame, so that the two cannot be mistaken for each other when read
  // back.
  a.notifications = {{largest(c.width) - 1, "n"}};
  // This block takes 38 bytes whatever the frame count, so its frame 5 reads correctly only if the
  // reader stops using the variable width here.
  a.blend_shapes.emplace();
  a.blend_shapes->shapes = {{"w", {{5, 0.5f, {}}}, {}}};
  const auto bytes = build(a);
  // header, name + skipped byte, key count, key, notification, blend-shape block
  EXPECT_EQ(bytes.size(), 36 + 2 + c.width + (c.width + 12) + (c.width + 2) + 38);
  auto animation = read_pravex(bytes);
  ASSERT_TRUE(animation) << explain(animation.error());
  // The indexing below needs all three curves, in the order bone, notification, blend shape.
  ASSERT_EQ(animation->curves.size(), 3u);
  EXPECT_EQ(animation->curves[0].frame_width, c.width);
  EXPECT_EQ(keys_of(animation->curves[0], bytes), (std::vector<KeyValues>{{largest(c.width), {1, 2, 3}}}));
  EXPECT_EQ(animation->curves[1].name, "n");
  EXPECT_EQ(frames_of(animation->curves[1], bytes), (std::vector<std::uint32_t>{largest(c.width) - 1}));
  EXPECT_EQ(animation->curves[2].name, "w");
  EXPECT_EQ(keys_of(animation->curves[2], bytes), (std::vector<KeyValues>{{5, {0.5f}}}));
}

// The modifiers name bones by index, and 256 bones need two bytes although the last index, 255,
// would fit in one. The size goes from 597 bytes at 255 bones to 601 at 256.
void check_pravex_bone_width(const WidthCase& c) {
  PravexAsset a;
  // With no presence bits the bones give no curves, which leaves the blend shape's as the only
  // one.
  a.presence = 0;
  a.bones.resize(c.count);
  a.bones.front().name = "first";
  a.bones.back().name = "last";
  // Last bone before first, so the names expected below also show that the overrides keep the
  // order of the modifiers.
  a.modifiers = {{c.count - 1, 1}, {0, 2}};
  a.blend_shapes.emplace();
  a.blend_shapes->shapes = {{"w", {{5, 0.5f, {}}}, {}}};
  const auto bytes = build(a);
  // header, names, two modifiers, a skipped byte per bone, blend-shape block
  EXPECT_EQ(bytes.size(), 36 + (c.count + 9) + 2 * (c.width + 1) + c.count + 38);
  auto animation = read_pravex(bytes);
  ASSERT_TRUE(animation) << explain(animation.error());
  ASSERT_EQ(animation->mode_overrides.size(), 2u);
  EXPECT_EQ(animation->mode_overrides[0].name, "last");
  EXPECT_EQ(animation->mode_overrides[1].name, "first");
  ASSERT_EQ(animation->curves.size(), 1u);
  EXPECT_EQ(animation->curves[0].name, "w");
}

void check_stroval_bone_width(const WidthCase& c) {
  StrovalAsset m;
  m.bones.resize(c.count);
  StrovalMesh& mesh = m.meshes.emplace_back();
  mesh.maximum_influence = 2;
  mesh.positions = {{1, 2, 3}};
  // The cap matters only at width 4, where 65535 is the last of the 65536 bones. In the narrower
  // cases the index lies past the last bone, and the reader is still expected to return it
  // unchanged.
  const std::uint32_t index = std::min(largest(c.width), 0xFFFFu);
  mesh.weights = {{index, 0.5f}, {1, 0.25f}};
  m.materials = {{"after", 0, "", "", ""}};
  const auto bytes = build(m);
  // header, bone names and records, mesh header, position, weights, material
  EXPECT_EQ(bytes.size(), 29 + 6 * std::size_t{c.count} + 11 + 12 + 2 * (c.width + 4) + 10);
  auto model = read_stroval(bytes);
  ASSERT_TRUE(model) << explain(model.error());
  ASSERT_EQ(model->meshes.size(), 1u);
  EXPECT_EQ(model->meshes[0].weight_bones.width, c.width);
  EXPECT_EQ(values_of(model->meshes[0], bytes).weights, (std::vector<Weight>{{index, 0.5f}, {1, 0.25f}}));
  ASSERT_EQ(model->materials.size(), 1u);
  EXPECT_EQ(model->materials[0].name, "after");
}

// Six face indexes have the variable width, so going from 255 to 256 vertices adds 12 bytes for
// the position and 6 for the faces: 3116 becomes 3134. The largest index is past the last vertex
// and must come back as stored.
void check_stroval_face_width(const WidthCase& c) {
  StrovalAsset m;
  StrovalMesh& mesh = m.meshes.emplace_back();
  mesh.positions.resize(c.count);
  // A distinct last position shows that the whole position array was read before the faces.
  mesh.positions.back() = {7, 8, 9};
  const std::uint32_t big = largest(c.width);
  mesh.faces = {{0, c.count - 1, big}, {big, 1, 2}};
  mesh.layer_count = 0;
  m.materials = {{"after", 0, "", "", ""}};
  const auto bytes = build(m);
  // header, mesh header, positions, faces, material
  EXPECT_EQ(bytes.size(), 29 + 11 + 12 * std::size_t{c.count} + 6 * c.width + 10);
  auto model = read_stroval(bytes);
  ASSERT_TRUE(model) << explain(model.error());
  ASSERT_EQ(model->meshes.size(), 1u);
  const auto& read = model->meshes[0];
  ASSERT_EQ(read.vertex_count, c.count);
  EXPECT_EQ(read.face_index_width(), c.width);
  const MeshValues values = values_of(read, bytes);
  ASSERT_EQ(values.positions.size(), c.count);
  EXPECT_EQ(values.positions.back(), (Vector3{7, 8, 9}));
  EXPECT_EQ(values.faces, (std::vector<Face>{{0, c.count - 1, big}, {big, 1, 2}}));
  ASSERT_EQ(model->materials.size(), 1u);
  EXPECT_EQ(model->materials[0].name, "after");
}

TEST(ReaderWidths, EveryWidthAtItsBoundaries) {
  struct Row {
    WidthCase c;
    std::function<void(const WidthCase&)> check;
  };
  const Row rows[] = {
      {{"Pravex frame count", 255, 1}, check_pravex_frame_width},
      {{"Pravex frame count", 256, 2}, check_pravex_frame_width},
      {{"Pravex frame count", 65535, 2}, check_pravex_frame_width},
      {{"Pravex frame count", 65536, 4}, check_pravex_frame_width},
      {{"Pravex bone count", 255, 1}, check_pravex_bone_width},
      {{"Pravex bone count", 256, 2}, check_pravex_bone_width},
      {{"Pravex bone count", 65535, 2}, check_pravex_bone_width},
      {{"Pravex bone count", 65536, 4}, check_pravex_bone_width},
      {{"Stroval bone count", 255, 1}, check_stroval_bone_width},
      {{"Stroval bone count", 256, 2}, check_stroval_bone_width},
      {{"Stroval bone count", 65535, 2}, check_stroval_bone_width},
      {{"Stroval bone count", 65536, 4}, check_stroval_bone_width},
      {{"Stroval vertex count", 255, 1}, check_stroval_face_width},
      {{"Stroval vertex count", 256, 2}, check_stroval_face_width},
      {{"Stroval vertex count", 65535, 2}, check_stroval_face_width},
      {{"Stroval vertex count", 65536, 4}, check_stroval_face_width},
  };
  // A failed ASSERT returns from the check function only, so the remaining rows still run; the
  // trace tells which row failed.
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::Message() << row.c.field << ' ' << row.c.count);
    row.check(row.c);
  }
}

}  // namespace
}  // namespace ambrel::test
