/*
 * Builds Stroval files in memory from StrovalAsset descriptions, reads them back and compares the
 * result with what went in. The model holds bones, materials and names itself, but describes mesh
 * and blend-shape arrays by their place in the file, so values_of needs the same bytes that were
 * read, and they must still be alive. Broken files are checked by the kind, message, context and
 * offset of the error. One test goes on to write a Vorn file from the model and inspects its
 * nodes, and the last checks the name rewriting on its own.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "norvik/vorn/vorn_reader.hpp"
#include "reader_test_support.hpp"
#include "vorn_test_support.hpp"

namespace ambrel::test {
namespace {

using namespace asset_builder;
using norvik::io::IoErrorKind;
using norvik::model::BlendShape;
using norvik::model::Model;
using norvik::model::TextureUsage;

// The span is not copied here: a caller that later passes the model to values_of has to keep the
// bytes in a variable of its own.
Model read_ok(std::span<const std::byte> bytes, std::size_t buffer_size = 8192) {
  return expect_read(read_stroval(bytes, buffer_size), Model{});
}

norvik::io::IoError read_error(const StrovalAsset& asset) { return expect_failure(read_stroval(build(asset))); }

TEST(StrovalReader, ReadsEverySectionInOrder) {
  // Kept in a variable because the values_of calls further down fetch the arrays from these bytes.
  const auto bytes = build(rich_model());
  const Model model = read_ok(bytes);

  const auto& bones = model.skeleton.bones;
  ASSERT_EQ(bones.size(), 3u);
  EXPECT_EQ(bones[0].name, "Root_Bone");
  EXPECT_EQ(bones[1].name, "spine_1");
  EXPECT_EQ(bones[2].name, "_9tail");
  EXPECT_EQ(bones[0].parent, -1);
  EXPECT_EQ(bones[2].parent, 1);
  EXPECT_EQ(bones[0].world_position, (Vector3{1, 2, 3}));
  EXPECT_EQ(bones[0].world_rotation, (Quaternion{0, 0, 0, 1}));
  EXPECT_EQ(bones[0].local_position, (Vector3{4, 5, 6}));
  EXPECT_EQ(bones[0].local_rotation, (Quaternion{0, 0.5f, 0, 0.5f}));
  EXPECT_EQ(bones[1].scale, (Vector3{2, 2, 2}));
  EXPECT_EQ(bones[2].scale, (Vector3{0.5f, 0.5f, 0.5f}));

  ASSERT_EQ(model.meshes.size(), 3u);
  const norvik::model::Mesh& body = model.meshes[0];
  EXPECT_EQ(body.uv_layers(), 2u);
  EXPECT_EQ(body.maximum_influence, 2u);
  EXPECT_TRUE(body.colours);
  EXPECT_EQ(body.vertex_count, 4u);
  EXPECT_EQ(body.face_count, 2u);
  const MeshValues body_values = values_of(body, bytes);
  EXPECT_EQ(body_values.positions, (std::vector<Vector3>{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}}));
  // Entries are grouped by vertex, not by layer: with two layers, vertex 1 has indices 2 and 3, so
  // its coordinates are (1, 0) and (0.25, 0).
  EXPECT_EQ(body_values.uvs, (std::vector<Vector2>{{0, 0}, {0.5f, 0.5f}, {1, 0}, {0.25f, 0},
                                                   {0, 1}, {0, 0.25f}, {1, 1}, {0.75f, 0.75f}}));
  EXPECT_EQ(body_values.normals, (std::vector<Vector3>{{0, 0, 1}, {0, 0, 1}, {0, 0, -1}, {0, 1, 0}}));
  EXPECT_EQ(body_values.colours,
            (std::vector<Colour>{{255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}, {1, 2, 3, 4}}));
  // Two slots per vertex, grouped in the same way. Slots with weight 0 stay in the list, as in
  // vertex 1 with {1, 1.0} and {0, 0.0}; dropping them would shift the entries of the vertices
  // after it.
  EXPECT_EQ(body_values.weights, (std::vector<Weight>{{0, 0.75f}, {1, 0.25f}, {1, 1.0f}, {0, 0.0f},
                                                      {2, 0.5f}, {0, 0.5f}, {2, 1.0f}, {1, 0.0f}}));
  EXPECT_EQ(body_values.faces, (std::vector<Face>{{0, 1, 2}, {2, 1, 3}}));
  // One index per texture-coordinate layer, two here and none for the next mesh, which has no
  // layers. The indices are signed, and -1 comes through unchanged.
  EXPECT_EQ(body.material_indices, (std::vector<std::int64_t>{0, -1}));

  const norvik::model::Mesh& prop = model.meshes[1];
  EXPECT_EQ(prop.uv_layers(), 0u);
  EXPECT_EQ(prop.maximum_influence, 1u);
  const MeshValues prop_values = values_of(prop, bytes);
  EXPECT_EQ(prop_values.positions, (std::vector<Vector3>{{5, 5, 5}, {6, 5, 5}, {5, 6, 5}}));
  EXPECT_EQ(prop_values.normals, (std::vector<Vector3>{{1, 0, 0}, {1, 0, 0}, {1, 0, 0}}));
  EXPECT_EQ(prop_values.colours, (std::vector<Colour>{{9, 9, 9, 9}, {8, 8, 8, 8}, {7, 7, 7, 7}}));
  EXPECT_EQ(prop_values.weights, (std::vector<Weight>{{2, 1.0f}, {2, 1.0f}, {1, 1.0f}}));
  EXPECT_EQ(prop_values.faces, (std::vector<Face>{{0, 2, 1}}));
  EXPECT_TRUE(prop.material_indices.empty());

  // No vertices: no vertex data whatever the flags and counts, but faces and material indices.
  const norvik::model::Mesh& empty = model.meshes[2];
  EXPECT_EQ(empty.vertex_count, 0u);
  EXPECT_FALSE(empty.normals.has_value());
  const MeshValues empty_values = values_of(empty, bytes);
  EXPECT_TRUE(empty_values.positions.empty() && empty_values.colours.empty() && empty_values.weights.empty());
  // The mesh has no vertices, yet faces pointing at 250 to 252 are accepted: reading does not hold
  // face indices against the vertex count.
  EXPECT_EQ(empty_values.faces, (std::vector<Face>{{1, 2, 3}, {250, 251, 252}}));
  EXPECT_EQ(empty.material_indices, (std::vector<std::int64_t>{2}));

  ASSERT_EQ(model.materials.size(), 3u);
  EXPECT_EQ(model.materials[0].name, "skin");
  ASSERT_EQ(model.materials[0].textures.size(), 3u);
  EXPECT_EQ(model.materials[0].textures[0].file_name, "skin_d.png");
  EXPECT_EQ(model.materials[0].textures[0].usage, TextureUsage::Albedo);
  EXPECT_EQ(model.materials[0].textures[1].usage, TextureUsage::Normal);
  EXPECT_EQ(model.materials[0].textures[2].file_name, "skin_s.png");
  EXPECT_EQ(model.materials[0].textures[2].usage, TextureUsage::Specular);
  EXPECT_EQ(model.materials[1].name, "cloth_blue");
  ASSERT_EQ(model.materials[1].textures.size(), 1u);
  EXPECT_EQ(model.materials[1].textures[0].file_name, "textures\\cloth.png");  // kept as read
  EXPECT_EQ(model.materials[1].textures[0].usage, TextureUsage::Albedo);
  // The same name that sanitize_name gives for both an empty name and "default".
  EXPECT_EQ(model.materials[2].name, "_default");
  EXPECT_TRUE(model.materials[2].textures.empty());

  // Per mesh, in order of first appearance; names kept as read; a vertex once per delta.
  ASSERT_EQ(model.blend_shapes.size(), 3u);
  const auto& shapes = model.blend_shapes;
  EXPECT_EQ(shapes[0].name, "my shape");
  EXPECT_EQ(shapes[0].base_mesh, 0u);
  EXPECT_EQ(values_of(model, shapes[0], bytes).vertices, (std::vector<std::uint32_t>{0}));
  EXPECT_EQ(values_of(model, shapes[0], bytes).targets, (std::vector<Vector3>{{0, 0, 1}}));
  EXPECT_EQ(shapes[1].name, "smile");
  // Vertex 1 is listed twice because two deltas move it. Each target starts from the vertex's own
  // position (1, 0, 0) and the deltas do not add up: offset (0.5, 0, 0) gives (1.5, 0, 0), and
  // offset (0, 0.5, 0) gives (1, 0.5, 0).
  EXPECT_EQ(values_of(model, shapes[1], bytes).vertices, (std::vector<std::uint32_t>{1, 1, 3}));
  EXPECT_EQ(values_of(model, shapes[1], bytes).targets,
            (std::vector<Vector3>{{1.5f, 0, 0}, {1, 0.5f, 0}, {2, 2, 1}}));
  EXPECT_EQ(shapes[2].name, "blink");
  EXPECT_EQ(shapes[2].base_mesh, 1u);
  // The index counts within the shape's base mesh, here the second one. Its vertex 2 lies at (5,
  // 6, 5), so the target (5, 5, 5) comes from the offset (0, -1, 0).
  EXPECT_EQ(values_of(model, shapes[2], bytes).vertices, (std::vector<std::uint32_t>{2}));
  EXPECT_EQ(values_of(model, shapes[2], bytes).targets, (std::vector<Vector3>{{5, 5, 5}}));
  for (const auto& shape : shapes) EXPECT_EQ(shape.target_scale, 1.0f);
}

// Bone data flags: which transforms each record carries, in the order world, local, scale. The
// material after the bones shows that the reader ended exactly where the records end.
TEST(StrovalReader, BoneDataFlagsDecideTheTransforms) {
  struct Row {
    std::uint8_t flags;
    bool world, local, scale;
  };
  // Bit 0 stands for world, bit 1 for local and bit 2 for scale. 0xF8 sets just the five upper
  // bits and must add nothing to a record, and 0xFF must read like 0x07.
  const Row rows[] = {{0x00, false, false, false}, {0x01, true, false, false},
                      {0x02, false, true, false},  {0x04, false, false, true},
                      {0x03, true, true, false},   {0xF8, false, false, false},
                      {0xFF, true, true, true}};
  for (const Row& row : rows) {
    SCOPED_TRACE(int(row.flags));
    StrovalAsset m;
    m.bone_flags = row.flags;
    // Each number occurs once, so a transform read from the wrong place shows up as a wrong value.
    // The second field differs between the bones, 0xFF and 0x00, to show that it has no say in
    // which transforms follow.
    m.bones = {{"a", 0xFF, 7, {1, 2, 3}, {4, 5, 6, 7}, {8, 9, 10}, {11, 12, 13, 14}, {15, 16, 17}},
               {"b", 0x00, 0, {21, 22, 23}, {24, 25, 26, 27}, {28, 29, 30}, {31, 32, 33, 34}, {35, 36, 37}}};
    m.materials = {{"after", 0, "", "", ""}};
    // The built bytes are gone once this statement ends, so the checks below use just what the
    // model holds itself.
    const Model model = read_ok(build(m));
    ASSERT_EQ(model.skeleton.bones.size(), 2u);
    // The second bone is the one to check: it comes out right only if the first record was read at
    // its exact length.
    const auto& b = model.skeleton.bones[1];
    // Parent 7 in a skeleton of two bones is returned as stored; reading does not reject an index
    // beyond the last bone.
    EXPECT_EQ(model.skeleton.bones[0].parent, 7);
    // A transform the flags leave out has to be absent, not zero or identity, so that later code
    // can tell the two apart.
    EXPECT_EQ(b.world_position, row.world ? std::optional(Vector3{21, 22, 23}) : std::nullopt);
    EXPECT_EQ(b.world_rotation, row.world ? std::optional(Quaternion{24, 25, 26, 27}) : std::nullopt);
    EXPECT_EQ(b.local_position, row.local ? std::optional(Vector3{28, 29, 30}) : std::nullopt);
    EXPECT_EQ(b.local_rotation, row.local ? std::optional(Quaternion{31, 32, 33, 34}) : std::nullopt);
    EXPECT_EQ(b.scale, row.scale ? std::optional(Vector3{35, 36, 37}) : std::nullopt);
    ASSERT_EQ(model.materials.size(), 1u);
    EXPECT_EQ(model.materials[0].name, "after");
  }
}

// Only mesh data flag bits 1 and 2 matter; layers and weights follow the counts in each mesh.
TEST(StrovalReader, MeshDataFlagsAndCounts) {
  struct Row {
    std::uint8_t flags;
    std::uint8_t layers, influences;
    bool normals, colors;
  };
  // 0x09 sets bits 0 and 3 while both counts are zero, so neither texture coordinates nor weights
  // may be expected. The last row sets every bit and uses both counts.
  const Row rows[] = {{0x00, 0, 0, false, false}, {0x09, 0, 0, false, false},
                      {0x00, 1, 0, false, false},  // texture coordinates without bit 0
                      {0x08, 0, 0, false, false},  // bit 3 without influences: no weights
                      {0x02, 0, 1, true, false},   {0x04, 2, 0, false, true},
                      {0xFF, 3, 2, true, true}};
  for (const Row& row : rows) {
    SCOPED_TRACE(int(row.flags));
    StrovalAsset m;
    m.mesh_flags = row.flags;
    m.bones = {{"b", 0, -1}};
    StrovalMesh& mesh = m.meshes.emplace_back();
    mesh.layer_count = row.layers;
    mesh.maximum_influence = row.influences;
    mesh.positions = {{1, 2, 3}, {4, 5, 6}};
    // Two vertices times the layer count: three layers give six pairs, (0, 0) to (5, -5), all
    // different, so a swapped layer or vertex is noticed.
    for (std::size_t i = 0; i < 2u * row.layers; ++i) mesh.uvs.push_back({float(i), -float(i)});
    // Normals and colours are given in every row, also where the flags leave them out; the
    // expectations below then ask for empty lists.
    mesh.normals = {{0, 1, 0}, {0, 0, 1}};
    mesh.colors = {{{1, 2, 3, 4}}, {{5, 6, 7, 8}}};
    // Quarters are exact in binary floating point, so the weights can be compared for equality
    // after the round trip.
    for (std::size_t i = 0; i < 2u * row.influences; ++i) mesh.weights.push_back({0, float(i) / 4});
    mesh.faces = {{0, 1, 1}};
    for (int layer = 0; layer < row.layers; ++layer) mesh.material_indices.push_back(-layer);
    m.materials = {{"after", 0, "", "", ""}};

    const auto bytes = build(m);
    const Model model = read_ok(bytes);
    ASSERT_EQ(model.meshes.size(), 1u);
    const norvik::model::Mesh& read = model.meshes[0];
    EXPECT_EQ(read.vertex_count, 2u);
    EXPECT_EQ(read.colours.has_value(), row.colors);
    EXPECT_EQ(read.normals.has_value(), row.normals);
    const MeshValues v = values_of(read, bytes);
    EXPECT_EQ(v.positions, mesh.positions);
    EXPECT_EQ(v.uvs, mesh.uvs);
    EXPECT_EQ(v.normals, row.normals ? mesh.normals : std::vector<Vector3>{});
    EXPECT_EQ(v.colours, row.colors ? mesh.colors : std::vector<Colour>{});
    // Asserted, since the loop indexes both lists by the same position.
    ASSERT_EQ(v.weights.size(), mesh.weights.size());
    for (std::size_t i = 0; i < v.weights.size(); ++i) {
      EXPECT_EQ(v.weights[i], (Weight{mesh.weights[i].bone, mesh.weights[i].value}));
    }
    EXPECT_EQ(v.faces, (std::vector<Face>{{0, 1, 1}}));
    EXPECT_EQ(model.meshes[0].material_indices.size(), row.layers);
    ASSERT_EQ(model.materials.size(), 1u);
    EXPECT_EQ(model.materials[0].name, "after");
  }
}

// The model's Vorn file as the converter writes it, in memory, read back.
norvik::vorn::VornFile converted(const Model& model, std::span<const std::byte> bytes) {
  norvik::io::MemorySource source(bytes);
  // Writing fetches the arrays from the source again, so it must cover the bytes this model was
  // read from.
  auto encoded = written(model, source);
  if (!encoded) {
    // The ASSERT macros return without a value and cannot be used in a function that returns one.
    // The failure is recorded here and an empty file returned, so callers must check that there is
    // a root before they index it.
    ADD_FAILURE() << explain(encoded.error());
    return {};
  }
  auto file = norvik::vorn::read_memory(*encoded);
  if (!file) {
    ADD_FAILURE() << "the written file does not read back: " << explain(file.error());
    return {};
  }
  return std::move(*file);
}

// With 65,536 bones or more a weight's bone index takes four bytes, read as stored; the file
// written keeps their low 16 bits.
TEST(StrovalReader, FourByteWeightIndicesKeepTheirLow16Bits) {
  StrovalAsset m;
  // The smallest skeleton with wide indices. Its last bone, 65535, would still fit in two bytes:
  // the number of bones decides the width, not the largest index.
  m.bones.resize(65536);
  StrovalMesh& mesh = m.meshes.emplace_back();
  mesh.maximum_influence = 4;
  mesh.positions = {{1, 1, 1}};
  // The first index is the last bone and the other three lie beyond it, yet reading accepts them.
  // Cut to 16 bits, 65536 (0x10000) becomes 0, 0x0012ABCD becomes 0xABCD and 0xFFFFFFFF becomes
  // 0xFFFF.
  mesh.weights = {{65535, 0.1f}, {65536, 0.2f}, {0x0012ABCD, 0.3f}, {0xFFFFFFFF, 0.4f}};
  m.materials = {{"after", 0, "", "", ""}};
  const auto bytes = build(m);
  const Model model = read_ok(bytes);
  ASSERT_EQ(model.meshes.size(), 1u);
  EXPECT_EQ(model.meshes[0].weight_bones.width, 4u);
  EXPECT_EQ(values_of(model.meshes[0], bytes).weights,
            (std::vector<Weight>{{65535, 0.1f}, {65536, 0.2f}, {0x0012ABCD, 0.3f}, {0xFFFFFFFF, 0.4f}}));
  ASSERT_EQ(model.materials.size(), 1u);
  EXPECT_EQ(model.materials[0].name, "after");

  using namespace norvik::vorn::testing;
  const norvik::vorn::VornFile file = converted(model, bytes);
  ASSERT_EQ(file.roots.size(), 1u);
  const auto& mesh_node = file.roots[0].children.at(0).children.at(2);  // skeleton, material, mesh
  // The values are cut to 16 bits, but the property keeps its 32-bit type.
  EXPECT_EQ(type_of(mesh_node, "wb"), norvik::vorn::VornPropertyType::Integer32);
  EXPECT_EQ(integers(mesh_node, "wb"), (std::vector<std::uint64_t>{0xFFFF, 0x0000, 0xABCD, 0xFFFF}));
  EXPECT_EQ(values<float>(mesh_node, "wv"), (std::vector<float>{0.1f, 0.2f, 0.3f, 0.4f}));
}

// A delta whose three components are all below 2^-23 in magnitude changes nothing; NaN is not
// below. Target = position + offset, in single precision.
TEST(StrovalReader, NegligibleDeltasAreSkipped) {
  constexpr float eps = std::numeric_limits<float>::epsilon();
  constexpr float nan = std::numeric_limits<float>::quiet_NaN();
  constexpr float inf = std::numeric_limits<float>::infinity();
  struct Row {
    Vector3 offset;
    bool kept;
  };
  // The limit is 2^-23, about 1.19e-7, and itself counts as large enough: 1e-7 in all three
  // components is skipped, while one component of exactly eps or -eps keeps the delta. NaN is kept
  // because every "less than" comparison with it is false.
  const Row rows[] = {
      {{0, 0, 1e-8f}, false},      {{0, 0, 1e-6f}, true},   {{0, 0, 0}, false},
      {{1e-7f, -1e-7f, 1e-7f}, false}, {{eps, 0, 0}, true}, {{0, -eps, 0}, true},
      {{nan, 0, 0}, true},         {{0, 0, -inf}, true},    {{0, 0, -0.0f}, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::Message() << row.offset.x << ' ' << row.offset.y << ' ' << row.offset.z);
    StrovalAsset m;
    StrovalMesh& mesh = m.meshes.emplace_back();
    // The delta belongs to the second vertex, so that the expected index 1 cannot be confused with
    // a default of 0.
    mesh.positions = {{9, 9, 9}, {1, 2, 3}};
    m.blend_shapes.emplace();
    m.blend_shapes->names = {"s"};
    // Outer list by mesh, then by vertex, then the deltas of that vertex as a name index and an
    // offset. Vertex 0 has none.
    m.blend_shapes->deltas = {{{}, {{0, row.offset}}}};
    const auto bytes = build(m);
    const Model model = read_ok(bytes);
    // A shape left without a single delta does not appear in the model at all, although the file
    // names it.
    ASSERT_EQ(model.blend_shapes.size(), row.kept ? 1u : 0u);
    if (!row.kept) continue;
    const ShapeValues shape = values_of(model, model.blend_shapes[0], bytes);
    EXPECT_EQ(shape.vertices, (std::vector<std::uint32_t>{1}));
    ASSERT_EQ(shape.targets.size(), 1u);
    // Even the smallest offset kept has an effect here: 1 + eps is the next float above 1, and 2 -
    // eps the next one below 2.
    const Vector3 expected{1 + row.offset.x, 2 + row.offset.y, 3 + row.offset.z};
    // Compared as bytes because NaN is not equal to itself, so == would fail in the NaN row even
    // with the right result.
    EXPECT_EQ(std::memcmp(&shape.targets[0], &expected, sizeof expected), 0);
  }
}

TEST(StrovalReader, BlendShapeIndexMustBeBelowTheNameCount) {
  // With the zero offset the error must still come: the index is checked even for a delta that
  // would be skipped.
  for (const Vector3 offset : {Vector3{0, 1, 0}, Vector3{0, 0, 0}}) {  // a negligible delta too
    StrovalAsset m = rich_model();
    // Index 2 is the last valid one with three names and must pass, so the error has to name delta
    // 1 and not delta 0.
    m.blend_shapes->deltas[0][2] = {{2, {1, 1, 1}}, {3, offset}};  // three names
    const auto error = read_error(m);
    EXPECT_EQ(error.kind, IoErrorKind::InvalidData);
    EXPECT_EQ(error.message, "blend-shape index 3 is not below the name count 3");
    EXPECT_EQ(error.context, "blend-shape block, vertex 2 of mesh 0, delta 1");
    // A delta takes 16 bytes, a four-byte index and three floats, so the second one starts at 844.
    EXPECT_EQ(error.offset, 828u + 16u);  // the second delta after vertex 2's count
  }
}

TEST(StrovalReader, InvalidUtf8InAnyNameFails) {
  // Each string breaks UTF-8 in its own way: a byte that never occurs in it, a stray continuation
  // byte, an overlong form, a surrogate, a sequence cut short and a code point above U+10FFFF.
  for (const char* bad : {"\xFF", "a\x80", "\xC0\xAF", "\xED\xA0\x80", "ok\xE2\x82", "\xF4\x90\x80\x80"}) {
    struct Row {
      const char* context;
      void (*spoil)(StrovalAsset&, const char*);
    };
    const Row rows[] = {
        {"bone name 1", [](StrovalAsset& m, const char* b) { m.bones[1].name = b; }},
        {"material 1, name", [](StrovalAsset& m, const char* b) { m.materials[1].name = b; }},
        {"material 1, diffuse map", [](StrovalAsset& m, const char* b) { m.materials[1].diffuse_map = b; }},
        {"material 1, normal map", [](StrovalAsset& m, const char* b) { m.materials[1].normal_map = b; }},
        {"material 1, specular map", [](StrovalAsset& m, const char* b) { m.materials[1].specular_map = b; }},
        {"blend-shape block, name 2", [](StrovalAsset& m, const char* b) { m.blend_shapes->names[2] = b; }},
    };
    for (const Row& row : rows) {
      SCOPED_TRACE(row.context);
      // A fresh model for each row, so that the spoiled name is the only bad one and the context
      // can point to nothing else.
      StrovalAsset m = rich_model();
      row.spoil(m, bad);
      const auto error = read_error(m);
      EXPECT_EQ(error.kind, IoErrorKind::InvalidData) << explain(error);
      EXPECT_EQ(error.context, row.context);
      EXPECT_EQ(error.message, "name is not valid UTF-8");
    }
  }
}

// Where a cut file ends decides the error's offset and context.
TEST(StrovalReader, ErrorsNameTheItemAndItsOffset) {
  const auto full = build(rich_model());
  // Mesh 0 as an example: its four positions of 12 bytes run from 283 to 331, two layers of
  // coordinates to 395, normals to 443, colours to 459, eight weights of 5 bytes to 499, two faces
  // of 3 bytes to 505 and two material indices to 513, where the header of mesh 1 starts. A change
  // to rich_model moves these numbers.
  ASSERT_EQ(full.size(), 892u);  // the layout the offsets below are counted in
  // Each row gives the cut, the context, the offset and the message. The offset is where the item
  // being read starts, not where the file ends, and the bytes left are the difference: cut at 300,
  // the position at 295 has 5 of its 12 bytes. A cut exactly between two items leaves 0.
  const Cut cuts[] = {
      {10, "header", 0, "end of data (needed 29 bytes, 10 left)"},
      {30, "bone name 0", 29, "end of data inside a name (1 bytes without the closing 0 byte)"},
      {60, "bone 0", 58, "end of data (needed 12 bytes, 2 left)"},
      {300, "mesh 0, position of vertex 1", 295, "end of data (needed 12 bytes, 5 left)"},
      {340, "mesh 0, texture coordinates of vertex 0", 331, "end of data (needed 16 bytes, 9 left)"},
      {400, "mesh 0, normal of vertex 0", 395, "end of data (needed 12 bytes, 5 left)"},
      {450, "mesh 0, colour of vertex 1", 447, "end of data (needed 4 bytes, 3 left)"},
      {470, "mesh 0, weight 0 of vertex 1", 469, "end of data (needed 5 bytes, 1 left)"},
      {502, "mesh 0, face 1", 502, "end of data (needed 3 bytes, 0 left)"},
      {508, "mesh 0, material index 0", 505, "end of data (needed 4 bytes, 3 left)"},
      {520, "mesh 1, header", 513, "end of data (needed 11 bytes, 7 left)"},
      {612, "mesh 1, weight 0 of vertex 0", 608, "end of data (needed 5 bytes, 4 left)"},
      {640, "mesh 2, face 1", 640, "end of data (needed 3 bytes, 0 left)"},
      {650, "material 0, name", 647, "end of data inside a name (3 bytes without the closing 0 byte)"},
      {652, "material 0, flags", 652, "end of data (needed 1 byte, 0 left)"},
      {700, "material 1, diffuse map", 698, "end of data inside a name (2 bytes without the closing 0 byte)"},
      {742, "blend-shape block, name count", 739, "end of data (needed 8 bytes, 3 left)"},
      {755, "blend-shape block, name 1", 753, "end of data inside a name (2 bytes without the closing 0 byte)"},
      {790, "blend-shape block, vertex 1 of mesh 0", 788, "end of data (needed 4 bytes, 2 left)"},
      {800, "blend-shape block, vertex 1 of mesh 0, delta 0", 792, "end of data (needed 16 bytes, 8 left)"},
      {870, "blend-shape block, vertex 1 of mesh 1", 868, "end of data (needed 4 bytes, 2 left)"},
  };
  expect_cut_errors(full, cuts, [](auto bytes) { return read_stroval(bytes); });
}

// The order of the steps shows in the results. Forbidden characters become "_" before device names
// are looked for, so "con " ends as "con_" and is kept. Device names are looked for before a final
// run of dots is replaced: "prn." becomes "_", though "prn_" would pass. Device names match in any
// case, "default" just in lower case. A leading ASCII digit gets a "_" in front, also when the end
// was rewritten, as "1." gives "_1_".
TEST(StrovalSanitizeName, RewritesNamesIntoASafeForm) {
  struct Row {
    // Views rather than C strings: the row with a 0 byte inside uses an sv literal, which keeps
    // its full length where a plain literal would end at that byte.
    std::string_view name, expected;
  };
  using namespace std::string_view_literals;
  const Row rows[] = {
      {"my bone", "my_bone"},
      {"a:b*c", "a_b_c"},
      {"...", "_"},
      {"Com1.tex", "_"},
      {"com10", "com10"},
      {"bone.", "bone_"},
      {"", "_default"},
      {"default", "_default"},
      {"Default", "Default"},
      {"1st", "_1st"},
      {"9 lives", "_9_lives"},
      {"con ", "con_"},  // the space becomes "_" first, so no device name
      // Every character of the set, one "_" each.
      {"a/b?c<d>e\\f|g\"h:i*j", "a_b_c_d_e_f_g_h_i_j"},
      {"  ", "__"},
      // Control characters: C0 and C1 (two bytes in UTF-8), one "_" per character.
      {"tab\there\r\n", "tab_here__"},
      {"nul\0byte"sv, "nul_byte"},
      {"\x7F", "\x7F"},
      {"x\xC2\x80y\xC2\x85z\xC2\x9F", "x_y_z_"},
      {"\xC2\xA0\xC3\xA9\xF0\x9F\x98\x80", "\xC2\xA0\xC3\xA9\xF0\x9F\x98\x80"},  // U+00A0, é, an emoji
      // Only dots.
      {".", "_"},
      {"..a", "..a"},
      // Device names, any case, alone or followed by "." and anything.
      {"CON", "_"},
      {"aux", "_"},
      {"Nul.txt.bak", "_"},
      {"prn.", "_"},
      {"com0", "_"},
      {"LPT9.dds", "_"},
      {"con.x y", "_"},
      {"com", "com"},
      {"lpt", "lpt"},
      {"comA", "comA"},
      {"auxiliary", "auxiliary"},
      {"con_", "con_"},
      {"xcon", "xcon"},
      {"\xEF\xBD\x83on", "\xEF\xBD\x83on"},  // a full-width "c" is not an ASCII letter
      // A trailing run of dots becomes one "_".
      {"a..", "a_"},
      {"a. .", "a.__"},  // "a._." after the space: only the last dot is a final run
      {"1.", "_1_"},
      {"default.", "default_"},
      // Leading digits.
      {"0", "_0"},
      {"x1", "x1"},
      {"\xD9\xA1", "\xD9\xA1"},  // an Arabic-Indic digit is not an ASCII digit
  };
  for (const Row& row : rows) {
    // EXPECT rather than ASSERT lets the remaining rows run after a mismatch, and the quoted input
    // tells which row failed.
    EXPECT_EQ(stroval::sanitize_name(row.name), row.expected) << "name '" << row.name << "'";
  }
}

}  // namespace
}  // namespace ambrel::test
