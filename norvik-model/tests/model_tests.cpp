/*
 * Checks the packed layout of VertexBuffer and the scaling of a Model held in memory. A buffer's
 * layers, influence and colour flag fix its stride; records are appended by create_vertex and then
 * filled and read by index, so a vertex has to be created before its fields are set.
 */
#include <gtest/gtest.h>

#include "norvik/model/model.hpp"

namespace norvik::model {
namespace {

TEST(VertexBuffer, StridesAndFieldOffsets) {
  struct Case {
    std::uint32_t layers, influence;
    bool colors;
    std::size_t stride;
  };
  // Position and normal take 24 bytes, each UV layer 8, each weight 6 and the colour 4: one layer,
  // four weights and a colour make 24 + 8 + 24 + 4 = 60.
  for (const Case& c : {Case{0, 0, false, 24}, Case{1, 4, true, 60}, Case{2, 0, true, 44}, Case{0, 3, false, 42}}) {
    EXPECT_EQ(VertexBuffer(c.layers, c.influence, c.colors).stride(), c.stride);
  }
  VertexBuffer buffer(1, 4, true);
  for (int i = 0; i < 3; ++i) buffer.create_vertex();
  buffer.set_color(2, {0xAA, 0xBB, 0xCC, 0xDD});
  const std::byte* data = buffer.data().data();
  // Vertex 2 starts at 2 * 60 = 120 and its colour, the last field, at 56 within it: byte 176.
  EXPECT_EQ(data[176], std::byte{0xAA});
  EXPECT_EQ(data[179], std::byte{0xDD});
  EXPECT_EQ(data[175], std::byte{0});  // the last weight's value before it stays zero
}

TEST(VertexBuffer, NewRecordsAreZeroAndFieldsDoNotOverlap) {
  VertexBuffer buffer(2, 2, true);
  EXPECT_EQ(buffer.vertex_count(), 0u);
  EXPECT_EQ(buffer.create_vertex(), 0u);
  EXPECT_EQ(buffer.data().size(), buffer.stride());
  EXPECT_EQ(buffer.create_vertex(), 1u);
  EXPECT_EQ(buffer.normal(1), (Vector3{}));
  EXPECT_EQ(buffer.uv(1, 1), (Vector2{}));
  EXPECT_EQ(buffer.weight(1, 1), (Weight{}));
  EXPECT_EQ(buffer.color(1), (Color{}));

  // All fields are set before any is read, so a setter that ran into a neighbouring field would be
  // noticed.
  buffer.set_position(1, {1, 2, 3});
  buffer.set_normal(1, {4, 5, 6});
  buffer.set_uv(1, 0, {7, 8});
  buffer.set_uv(1, 1, {9, 10});
  buffer.set_weight(1, 0, 11, 0.25f);
  // The largest bone index that fits the 16 bits.
  buffer.set_weight(1, 1, 0xFFFF, 0.75f);
  buffer.set_color(1, {1, 2, 3, 4});
  EXPECT_EQ(buffer.position(1), (Vector3{1, 2, 3}));
  EXPECT_EQ(buffer.normal(1), (Vector3{4, 5, 6}));
  EXPECT_EQ(buffer.uv(1, 0), (Vector2{7, 8}));
  EXPECT_EQ(buffer.uv(1, 1), (Vector2{9, 10}));
  EXPECT_EQ(buffer.weight(1, 0), (Weight{11, 0.25f}));
  EXPECT_EQ(buffer.weight(1, 1), (Weight{0xFFFF, 0.75f}));
  EXPECT_EQ(buffer.color(1), (Color{1, 2, 3, 4}));
  EXPECT_EQ(buffer.position(0), (Vector3{}));  // the other record is untouched
}

TEST(Model, ScaleMultipliesDistancesOnly) {
  Model model;
  model.meshes.resize(2);  // the second has no vertices
  // Taken after the resize, which could otherwise have moved the mesh.
  Mesh& mesh = model.meshes[0];
  mesh.vertices.create_vertex();
  mesh.vertices.set_position(0, {1, -2, 0.5f});
  mesh.vertices.set_normal(0, {0, 1, 0});
  BlendShape& shape = model.blend_shapes.emplace_back();
  shape.target_positions.push_back({3, 4, 5});
  model.skeleton.bones.resize(2);  // the second has neither position
  Bone& both = model.skeleton.bones[0];
  both.local_position = Vector3{1, 1, 1};
  both.local_rotation = Quaternion{0.5f, 0.5f, 0.5f, 0.5f};
  both.world_position = Vector3{2, 2, 2};
  both.scale = Vector3{3, 3, 3};

  model.scale(2.0f);
  EXPECT_EQ(mesh.vertices.position(0), (Vector3{2, -4, 1}));
  EXPECT_EQ(mesh.vertices.normal(0), (Vector3{0, 1, 0}));
  EXPECT_EQ(shape.target_positions[0], (Vector3{6, 8, 10}));
  EXPECT_EQ(*both.local_position, (Vector3{2, 2, 2}));
  EXPECT_EQ(*both.world_position, (Vector3{4, 4, 4}));
  EXPECT_EQ(*both.local_rotation, (Quaternion{0.5f, 0.5f, 0.5f, 0.5f}));
  EXPECT_EQ(*both.scale, (Vector3{3, 3, 3}));
  // Absent positions stay absent instead of becoming zero.
  EXPECT_FALSE(model.skeleton.bones[1].local_position || model.skeleton.bones[1].world_position);

  Model empty;
  empty.scale(0.0f);
  EXPECT_TRUE(empty.meshes.empty());
}

}  // namespace
}  // namespace norvik::model
