// The whole conversion path on assets made by our builder: read, scaled, written as Vorn, then
// read back with the validating Vorn reader, and every property checked against the asset's
// own data.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "ambrel/asset_builder.hpp"
#include "ambrel/pravex.hpp"
#include "ambrel/stroval.hpp"
#include "norvik/animation/animation_file_type_vorn.hpp"
#include "norvik/model/model_file_type_vorn.hpp"
#include "norvik/vorn/vorn_reader.hpp"
#include "vorn_test_support.hpp"
#include "scratch_folder.hpp"

namespace {

using namespace norvik;
using namespace norvik::vorn::testing;
using vorn::VornNode;
using vorn::VornNodeId;
using Type = vorn::VornPropertyType;
namespace fs = std::filesystem;

// Doubling a float is exact short of overflow, so (p + d) * 2 and p * 2 + d * 2 give the same
// number. The tests can therefore compare floats with EXPECT_EQ whichever way the converter orders
// its arithmetic; a factor such as 1.1 could round differently.
constexpr float scale = 2.0f;

// `prefix` followed by `number` in decimal ("u1").
std::string numbered(std::string prefix, std::size_t number) {
  prefix += std::to_string(number);
  return prefix;
}

// Applied to expected positions, blend-shape targets and translation keys. Rotations and scale
// factors are compared unscaled.
Vector3 scaled(Vector3 v) { return {v.x * scale, v.y * scale, v.z * scale}; }
Vector4 as_vector4(Quaternion q) { return {q.x, q.y, q.z, q.w}; }

// The narrowest integer type for `largest`: 255 gives Byte, 256 and 65,535 give Short, 65,536
// gives Integer32. Callers differ in what they pass: the vertex count for faces, the largest
// vertex index for blend shapes and the largest frame for curves.
Type width_type(std::uint64_t largest) {
  return largest <= 0xFF ? Type::Byte : largest <= 0xFFFF ? Type::Short : Type::Integer32;
}

// ---- Model --------------------------------------------------------------------------------

asset_builder::StrovalAsset model_asset() {
  asset_builder::StrovalAsset asset;
  asset.bone_flags = 0x07;  // world and local transforms, scales
  asset.mesh_flags = 0x06;  // normals and colours
  for (int b = 0; b < 3; ++b) {
    asset_builder::StrovalBone& bone = asset.bones.emplace_back();
    const float f = static_cast<float>(b);
    bone.name = b == 1 ? "left arm" : numbered("bone", static_cast<std::size_t>(b));  // "left arm" is rewritten
    // A chain: bone 0 gets parent -1 (none), bone 1 hangs from bone 0, bone 2 from bone 1. The
    // output holds the parent unsigned, so the root's is expected as 0xFFFFFFFF.
    bone.parent = b - 1;
    // World and local values differ for each bone, so a converter that swapped the two would fail
    // the checks.
    bone.world_position = {f, 1.5f, -f};
    bone.world_rotation = {0.5f, -0.5f, f, 1};
    bone.local_position = {0.25f, f, 3};
    bone.local_rotation = {0, f, 0, -1};
    bone.scale = {1, 2, f};
  }
  // Mesh 0 is large enough that its arrays, and the values of its blend shapes, go to the output
  // in many pieces; its indices take four bytes. Mesh 1 has two-byte faces, mesh 2 one-byte ones.
  struct MeshShape {
    std::uint32_t vertices;
    std::uint8_t layers, influences;
    // One index per UV layer here, -1 for no material. check_model expects the first one to be
    // written.
    std::vector<std::int32_t> materials;
  };
  // Mesh 0 lists material 1 before 0, to tell "the first index" from "material 0". Mesh 2 has no
  // influences and no material, which covers empty weight arrays and a missing "m".
  const MeshShape shapes[] = {{70'000, 2, 2, {1, 0}}, {300, 1, 3, {0}}, {3, 1, 0, {-1}}};
  for (const MeshShape& shape : shapes) {
    asset_builder::StrovalMesh& mesh = asset.meshes.emplace_back();
    mesh.layer_count = shape.layers;
    mesh.maximum_influence = shape.influences;
    for (std::uint32_t v = 0; v < shape.vertices; ++v) {
      const float f = static_cast<float>(v);
      mesh.positions.push_back({f, -f, f * 0.5f});
      mesh.normals.push_back({0, 1, f});
      // The first and last channels vary with the vertex and the middle two are fixed at different
      // values, so a wrong byte order shows. Vertex 300 gets {44, 2, 3, 211}, as 300 wraps to 44.
      mesh.colors.push_back({static_cast<std::uint8_t>(v), 2, 3, static_cast<std::uint8_t>(255 - v % 256)});
      // UVs lie vertex by vertex with the layers side by side: layer l of vertex v is at v *
      // layer_count + l. check_model relies on this order when it picks one layer out.
      for (int l = 0; l < mesh.layer_count; ++l) mesh.uvs.push_back({f / 300, static_cast<float>(l)});
      for (int s = 0; s < mesh.maximum_influence; ++s) {
        mesh.weights.push_back({static_cast<std::uint32_t>((v + static_cast<std::uint32_t>(s)) % 3), 0.5f});
      }
    }
    // Each step advances two vertices, so neighbouring faces share a corner. 300 vertices give 149
    // faces, the last one {296, 297, 298}; the three vertices of mesh 2 give one.
    for (std::uint32_t v = 0; v + 2 < shape.vertices; v += 2) mesh.faces.push_back({v, v + 1, v + 2});
    mesh.material_indices = shape.materials;
  }
  // Each material lacks a different map, the normal one here and the specular one below, so the
  // file nodes of the output cannot be matched to slots by a fixed position.
  asset.materials.push_back({"skin", 0, "skin_d.png", "", "skin_s.png"});
  asset.materials.push_back({"cloth:blue", 0, "cloth_d.png", "cloth_n.png", ""});
  asset_builder::StrovalBlendBlock& block = asset.blend_shapes.emplace();
  // No delta refers to "unused", so no node is expected for it.
  block.names = {"smile", "frown", "unused"};
  // One list per mesh, as check_model indexes it by mesh. The list of mesh 2 stays empty: it has
  // no blend shapes.
  block.deltas.resize(3);
  // Mesh 0: "smile" moves every even vertex, "frown" every third, interleaved in the file;
  // vertex 7 is moved twice by "smile" and once by a negligible "frown" delta.
  block.deltas[0].resize(70'000);
  for (std::uint32_t v = 0; v < 70'000; ++v) {
    const float f = static_cast<float>(v);
    // Shape 1 goes in before shape 0, so at vertices divisible by six the deltas are not in shape
    // order and the converter has to sort them out by index.
    if (v % 3 == 0) block.deltas[0][v].push_back({1, {0.5f, 0, f}});
    if (v % 2 == 0) block.deltas[0][v].push_back({0, {0, 0, 1}});
  }
  // Vertex 7 is neither even nor a multiple of three, so this replaces an empty list. Both "smile"
  // deltas count from the original position {7, -7, 3.5}: after scaling, the targets are {14, -14,
  // 9} and {16, -12, 9}, and index 7 appears twice. The changed-source test edits entries 1 and 2
  // by position, so keep their order.
  block.deltas[0][7] = {{0, {0, 0, 1}}, {1, {0, 0, 1e-8f}}, {0, {1, 1, 1}}};
  // Mesh 1: each shape once, "smile" at a vertex above 255.
  block.deltas[1].resize(300);
  // The changed-source test edits this delta too. It is the one "frown" delta of mesh 1, so
  // redirecting it leaves the mesh without that shape.
  block.deltas[1][2] = {{1, {0, -1, 0}}};
  block.deltas[1][260] = {{0, {1, 1, 1}}};
  return asset;
}

// A delta that moves no component by as much as the single-precision epsilon belongs to no shape.
bool negligible(Vector3 d) {
  // This is 2 to the power -23. The comparison is strict and needs all three components below it:
  // {0, 0, 1e-8} is dropped, while a single component of exactly epsilon keeps the delta.
  const float epsilon = 1.1920929e-7f;
  return std::fabs(d.x) < epsilon && std::fabs(d.y) < epsilon && std::fabs(d.z) < epsilon;
}

// Builds the expected blend shapes from the asset, then walks the node's children in their fixed
// order: skeleton, materials, meshes, blend shapes. The asset must have a blend-shape block with a
// delta list for each mesh, and each mesh needs normals, colours and at least one material index.
void check_model(const VornNode& node, const asset_builder::StrovalAsset& asset) {
  // Blend shapes: by mesh, and within one mesh in no particular order, so matched by name.
  struct Shape {
    // Filled in vertex order, so the values ascend, with repeats where a vertex is moved twice,
    // and the last one is the largest.
    std::vector<std::uint64_t> indices;
    std::vector<Vector3> targets;
  };
  // Keyed by mesh and name, because a shape that moves two meshes becomes two nodes. For
  // model_asset() that makes four entries: "smile" and "frown" on meshes 0 and 1.
  std::map<std::pair<std::size_t, std::string>, Shape> expected;
  for (std::size_t m = 0; m < asset.meshes.size(); ++m) {
    for (std::size_t v = 0; v < asset.blend_shapes->deltas[m].size(); ++v) {
      for (const auto& delta : asset.blend_shapes->deltas[m][v]) {
        if (negligible(delta.offset)) continue;
        // The entry comes into being with its first delta that counts. Skipping negligible ones
        // before this line keeps a shape that has nothing else from being expected.
        Shape& shape = expected[{m, asset.blend_shapes->names[delta.shape]}];
        const Vector3 p = asset.meshes[m].positions[v];
        shape.indices.push_back(v);
        shape.targets.push_back(scaled({p.x + delta.offset.x, p.y + delta.offset.y, p.z + delta.offset.z}));
      }
    }
  }

  ASSERT_EQ(node.identifier, VornNodeId::Model);
  // Later lines index the children by position, so a wrong count has to stop the check here. For
  // model_asset() it is 1 + 2 + 3 + 4 = 10.
  ASSERT_EQ(node.children.size(), 1 + asset.materials.size() + asset.meshes.size() + expected.size());

  const VornNode& skeleton = node.children[0];
  ASSERT_EQ(skeleton.children.size(), asset.bones.size());
  for (std::size_t b = 0; b < asset.bones.size(); ++b) {
    SCOPED_TRACE(numbered("bone ", static_cast<std::size_t>(b)));
    const auto& bone = asset.bones[b];
    const VornNode& out = skeleton.children[b];
    // The whole list is compared, so the order in which properties are written is part of the
    // check, as is the absence of extra ones.
    EXPECT_EQ(property_names(out), (std::vector<std::string>{"n", "p", "lp", "lr", "wp", "wr", "s"}));
    EXPECT_EQ(value<std::string>(out, "n"), stroval::sanitize_name(bone.name));
    EXPECT_EQ(value<std::uint32_t>(out, "p"), static_cast<std::uint32_t>(bone.parent));
    EXPECT_EQ(value<Vector3>(out, "lp"), scaled(bone.local_position));
    EXPECT_EQ(value<Vector4>(out, "lr"), as_vector4(bone.local_rotation));
    EXPECT_EQ(value<Vector3>(out, "wp"), scaled(bone.world_position));
    EXPECT_EQ(value<Vector4>(out, "wr"), as_vector4(bone.world_rotation));
    // A bone's scale is a ratio, so the conversion factor must not touch it.
    EXPECT_EQ(value<Vector3>(out, "s"), bone.scale);
  }
  // The loop above takes its expected name from the converter's own sanitize_name, so a mistake
  // there would go unnoticed. This literal checks the result independently.
  EXPECT_EQ(value<std::string>(skeleton.children[1], "n"), "left_arm");

  for (std::size_t m = 0; m < asset.materials.size(); ++m) {
    SCOPED_TRACE(numbered("material ", m));
    const auto& material = asset.materials[m];
    const VornNode& out = node.children[1 + m];
    EXPECT_EQ(value<std::string>(out, "n"), stroval::sanitize_name(material.name));
    EXPECT_EQ(value<std::string>(out, "t"), "pbr");
    std::vector<std::string> names{"n", "t"};
    // Position among the material's file children, advanced for maps that exist. For "skin" the
    // specular file is child 1, since there is no normal map to take that place.
    std::size_t file = 0;
    for (const auto& [slot, file_name] : {std::pair<std::string, std::string>{"albedo", material.diffuse_map},
                                          {"normal", material.normal_map},
                                          {"specular", material.specular_map}}) {
      if (file_name.empty()) continue;
      names.push_back(slot);
      ASSERT_LT(file, out.children.size());
      EXPECT_EQ(value<std::string>(out.children[file], "p"), file_name);
      // The slot refers to its file node by hash, not by position.
      EXPECT_EQ(value<std::uint64_t>(out, slot), out.children[file].hash);
      ++file;
    }
    EXPECT_EQ(out.children.size(), file);
    EXPECT_EQ(property_names(out), names);
  }

  for (std::size_t i = 0; i < asset.meshes.size(); ++i) {
    SCOPED_TRACE(numbered("mesh ", i));
    const auto& mesh = asset.meshes[i];
    const VornNode& out = node.children[1 + asset.materials.size() + i];
    const std::size_t count = mesh.positions.size();
    EXPECT_EQ(value<std::uint8_t>(out, "ul"), mesh.layer_count);
    EXPECT_EQ(value<std::uint8_t>(out, "mi"), mesh.maximum_influence);

    std::vector<Vector3> positions, normals;
    std::vector<std::uint32_t> colors;
    for (std::size_t v = 0; v < count; ++v) {
      positions.push_back(scaled(mesh.positions[v]));
      normals.push_back(mesh.normals[v]);
      const auto& c = mesh.colors[v];
      // The first channel lands in the lowest byte: vertex 1 with {1, 2, 3, 254} is expected as
      // 0xFE030201.
      colors.push_back(static_cast<std::uint32_t>(c[0]) | static_cast<std::uint32_t>(c[1]) << 8 |
                       static_cast<std::uint32_t>(c[2]) << 16 | static_cast<std::uint32_t>(c[3]) << 24);
    }
    EXPECT_EQ(values<Vector3>(out, "vp"), positions);
    EXPECT_EQ(values<Vector3>(out, "vn"), normals);
    EXPECT_EQ(values<std::uint32_t>(out, "vc"), colors);
    for (std::size_t l = 0; l < mesh.layer_count; ++l) {
      std::vector<Vector2> uvs;
      // Picks one layer out of the interleaved list: with two layers, vertex 3 of layer 1 is at 3
      // * 2 + 1 = 7.
      for (std::size_t v = 0; v < count; ++v) uvs.push_back(mesh.uvs[v * mesh.layer_count + l]);
      EXPECT_EQ(values<Vector2>(out, numbered("u", l)), uvs);
    }
    std::vector<std::uint64_t> bones;
    std::vector<float> weights;
    for (const auto& weight : mesh.weights) {
      bones.push_back(weight.bone);
      weights.push_back(weight.value);
    }
    // Three bones fit one byte. Mesh 2 has no weights, yet "wb" and "wv" are still expected there,
    // as empty arrays with the same type.
    EXPECT_EQ(type_of(out, "wb"), Type::Byte);
    EXPECT_EQ(integers(out, "wb"), bones);
    EXPECT_EQ(values<float>(out, "wv"), weights);
    std::vector<std::uint64_t> faces;
    // The corners come out reversed, so {0, 1, 2} is expected as 2, 1, 0.
    for (const auto& face : mesh.faces) faces.insert(faces.end(), {face[2], face[1], face[0]});
    // The width follows the vertex count, not the largest index used. A mesh of 256 vertices would
    // take Short although its indices end at 255.
    EXPECT_EQ(type_of(out, "f"), width_type(count));
    EXPECT_EQ(integers(out, "f"), faces);

    std::vector<std::string> names{"ul", "mi", "vp", "vn", "vc"};
    for (std::size_t l = 0; l < mesh.layer_count; ++l) names.push_back(numbered("u", l));
    names.insert(names.end(), {"wb", "wv", "f"});
    // Of several material indices the first decides: mesh 0 has {1, 0} and must refer to material
    // 1, which is child 2 of the node. A negative index means that "m" is left out altogether.
    const std::int32_t material = mesh.material_indices.front();
    if (material >= 0) {
      names.push_back("m");
      EXPECT_EQ(value<std::uint64_t>(out, "m"), node.children[1 + static_cast<std::size_t>(material)].hash);
    }
    EXPECT_EQ(property_names(out), names);
  }

  const std::size_t first_shape = 1 + asset.materials.size() + asset.meshes.size();
  // Blend-shape nodes may come in any order within a mesh, but their meshes must not go backwards.
  std::size_t previous_mesh = 0;
  for (std::size_t i = first_shape; i < node.children.size(); ++i) {
    const VornNode& out = node.children[i];
    EXPECT_EQ(out.identifier, VornNodeId::BlendShape);
    EXPECT_EQ(property_names(out), (std::vector<std::string>{"n", "b", "vi", "vp", "ts"}));
    std::size_t mesh = 0;
    // Finds the mesh whose hash "b" holds. Without a match the loop ends at the mesh count, which
    // the assertion after it catches before `mesh` is used.
    while (mesh < asset.meshes.size() &&
           node.children[1 + asset.materials.size() + mesh].hash != value<std::uint64_t>(out, "b")) {
      ++mesh;
    }
    ASSERT_LT(mesh, asset.meshes.size()) << "\"b\" names no mesh node";
    EXPECT_GE(mesh, previous_mesh);
    previous_mesh = mesh;
    const auto found = expected.find({mesh, value<std::string>(out, "n")});
    ASSERT_NE(found, expected.end()) << value<std::string>(out, "n");
    // The last index is the largest one. On mesh 1 "frown" ends at vertex 2 and takes Byte,
    // "smile" ends at 260 and takes Short.
    EXPECT_EQ(type_of(out, "vi"), width_type(found->second.indices.back()));
    EXPECT_EQ(integers(out, "vi"), found->second.indices);
    EXPECT_EQ(values<Vector3>(out, "vp"), found->second.targets);
    EXPECT_EQ(value<float>(out, "ts"), 1.0f);
    // Removing the match makes a second node for the same mesh and name fail the lookup, and lets
    // the final check find shapes that were not written.
    expected.erase(found);
  }
  EXPECT_TRUE(expected.empty());
}

// Builds the source file, reads, scales and writes it, then reads the result back. `input` stays
// open through to_vorn, which takes the source as well as the model because it reads the bulk data
// from it again.
TEST(RoundTrip, StrovalModelToVorn) {
  ambrel::testing::ScratchFolder dir("round-trip-model");
  const auto asset = model_asset();
  const fs::path source = dir.path / "hero.final.stroval";
  ASSERT_TRUE(asset_builder::write_file(source, asset_builder::build(asset)));

  auto input = io::FileSource::open(source);
  ASSERT_TRUE(input) << io::describe(input.error());
  auto model = stroval::read(*input);
  ASSERT_TRUE(model) << io::describe(model.error());
  model->scale(scale);
  ASSERT_TRUE(model::model_file_type_vorn::to_vorn(dir.path / "hero.final.vorn", *model, *input));

  auto file = vorn::read_file(dir.path / "hero.final.vorn");
  ASSERT_TRUE(file) << io::describe(file.error());
  ASSERT_EQ(file->roots.size(), 1u);
  EXPECT_EQ(file->roots[0].identifier, VornNodeId::Root);
  ASSERT_EQ(file->roots[0].children.size(), 1u);
  check_model(file->roots[0].children[0], asset);
}

// ---- Animation ----------------------------------------------------------------------------

asset_builder::PravexAsset animation_asset() {
  asset_builder::PravexAsset asset;
  asset.animation_type = 2;     // relative translations, absolute rotations and scales
  asset.animation_flags = 0x01;  // loops
  asset.presence = 0x47;         // translation, rotation, scale, notifications
  asset.frame_rate = 29.97f;
  asset.frame_count = 300;
  for (int b = 0; b < 3; ++b) {
    asset_builder::PravexBone& bone = asset.bones.emplace_back();
    bone.name = numbered("bone ", static_cast<std::size_t>(b));  // not rewritten in animations
    const float f = static_cast<float>(b);
    if (b != 1) {  // bone 1 has no translation keys
      // Frame 300 comes before 12 on purpose: keys are expected in file order, and the largest
      // frame is not the last. It makes "kb" Short.
      bone.translation.keys = {{0, {f, 1, 2}}, {300, {-f, 0.5f, 8}}, {12, {3, 4, 5}}};
    }
    bone.rotation.keys = {{5, {0, 0, f, 1}}, {6, {0.5f, 0.5f, 0.5f, -0.5f}}};
    // 255 is the largest frame that still fits Byte.
    if (b == 2) bone.scale.keys = {{255, {1, 2, 3}}};
  }
  // Each entry is a bone and a mode. Mode 7 lies outside the three known ones and is expected to
  // come out as "relative", like 2.
  asset.modifiers = {{2, 0}, {0, 1}, {1, 7}};
  asset.notifications = {{10, "step"}, {7, "land"}, {4, "step"}};
  asset_builder::PravexBlendBlock& block = asset.blend_shapes.emplace();
  // "blink" has no keys and must produce no curve. Frame 70,000 of "smile" lies beyond frame_count
  // and needs Integer32.
  block.shapes = {{"smile", {{3, 0.25f, {}}, {70000, 1.0f, {}}}, {}}, {"blink", {}, {}}, {"frown", {{1, 0.5f, {}}}, {}}};
  return asset;
}

// What one curve node should hold. `vectors` is filled for the rotation component "rq", `floats`
// for the others.
struct CurveNode {
  std::string name, mode, component;
  std::vector<std::uint64_t> frames;
  std::vector<float> floats;    // for Float "kv"
  std::vector<Vector4> vectors;  // for Vector4 "kv"
};

void check_curve(const VornNode& out, const CurveNode& expected) {
  SCOPED_TRACE(expected.name + " " + expected.component);
  EXPECT_EQ(out.identifier, VornNodeId::Curve);
  EXPECT_EQ(property_names(out), (std::vector<std::string>{"nn", "m", "kp", "kb", "kv"}));
  EXPECT_EQ(value<std::string>(out, "nn"), expected.name);
  EXPECT_EQ(value<std::string>(out, "m"), expected.mode);
  EXPECT_EQ(value<std::string>(out, "kp"), expected.component);
  // Searches for the maximum since frames need not ascend. `frames` must not be empty, as the
  // result is dereferenced; the test makes no entry for a track without keys.
  EXPECT_EQ(type_of(out, "kb"), width_type(*std::max_element(expected.frames.begin(), expected.frames.end())));
  EXPECT_EQ(integers(out, "kb"), expected.frames);
  if (expected.component == "rq") {
    EXPECT_EQ(values<Vector4>(out, "kv"), expected.vectors);
  } else {
    EXPECT_EQ(values<float>(out, "kv"), expected.floats);
  }
}

TEST(RoundTrip, PravexAnimationToVorn) {
  ambrel::testing::ScratchFolder dir("round-trip-animation");
  const auto asset = animation_asset();
  const fs::path source = dir.path / "walk.pravex";
  ASSERT_TRUE(asset_builder::write_file(source, asset_builder::build(asset)));

  auto input = io::FileSource::open(source);
  ASSERT_TRUE(input) << io::describe(input.error());
  auto animation = pravex::read(*input);
  ASSERT_TRUE(animation) << io::describe(animation.error());
  animation->scale(scale);
  ASSERT_TRUE(animation::animation_file_type_vorn::to_vorn(dir.path / "walk.vorn", *animation, *input));

  auto file = vorn::read_file(dir.path / "walk.vorn");
  ASSERT_TRUE(file) << io::describe(file.error());
  ASSERT_EQ(file->roots.size(), 1u);
  ASSERT_EQ(file->roots[0].children.size(), 1u);
  const VornNode& node = file->roots[0].children[0];
  EXPECT_EQ(node.identifier, VornNodeId::Animation);
  EXPECT_EQ(property_names(node), (std::vector<std::string>{"fr", "lo"}));
  EXPECT_EQ(value<float>(node, "fr"), 29.97f);
  EXPECT_EQ(value<std::uint8_t>(node, "lo"), 1);

  // Bone curves in bone order (translation, rotation, scale), then the blend-shape curves.
  std::vector<CurveNode> curves;
  // Mirrors the order the converter has to write: three curves for translation, one for rotation,
  // three for scale, skipping tracks without keys. The bones give 4, 1 and 7 curves; with the two
  // blend-shape curves that makes 14.
  for (const auto& bone : asset.bones) {
    const char* components[] = {"x", "y", "z"};
    // The emptiness test sits in the loop condition, so bone 1, without translation keys, adds no
    // curves here.
    for (int c = 0; c < 3 && !bone.translation.keys.empty(); ++c) {
      CurveNode& curve = curves.emplace_back(CurveNode{bone.name, "relative", std::string("t") + components[c], {}, {}, {}});
      for (const auto& key : bone.translation.keys) {
        const Vector3 v = scaled(key.value);
        curve.frames.push_back(key.frame);
        curve.floats.push_back(c == 0 ? v.x : c == 1 ? v.y : v.z);
      }
    }
    if (!bone.rotation.keys.empty()) {
      CurveNode& curve = curves.emplace_back(CurveNode{bone.name, "absolute", "rq", {}, {}, {}});
      for (const auto& key : bone.rotation.keys) {
        curve.frames.push_back(key.frame);
        curve.vectors.push_back(as_vector4(key.value));
      }
    }
    for (int c = 0; c < 3 && !bone.scale.keys.empty(); ++c) {
      CurveNode& curve = curves.emplace_back(CurveNode{bone.name, "absolute", std::string("s") + components[c], {}, {}, {}});
      for (const auto& key : bone.scale.keys) {
        curve.frames.push_back(key.frame);
        // Scale keys are taken as they are, unlike the translation keys above.
        curve.floats.push_back(c == 0 ? key.value.x : c == 1 ? key.value.y : key.value.z);
      }
    }
  }
  for (const auto& shape : asset.blend_shapes->shapes) {
    if (shape.keys.empty()) continue;
    CurveNode& curve = curves.emplace_back(CurveNode{shape.name, "absolute", "bs", {}, {}, {}});
    for (const auto& key : shape.keys) {
      curve.frames.push_back(key.frame);
      curve.floats.push_back(key.weight);
    }
  }

  // Three notifications with two distinct names: "step" fires twice but shares one node. Change
  // this number together with the names in animation_asset(). The node then has 14 + 2 + 3 = 19
  // children.
  const std::size_t notifications = 2, overrides = asset.modifiers.size();
  ASSERT_EQ(node.children.size(), curves.size() + notifications + overrides);
  for (std::size_t i = 0; i < curves.size(); ++i) check_curve(node.children[i], curves[i]);

  // Notification nodes, one per name, in no particular order; frames in file order.
  std::map<std::string, std::vector<std::uint32_t>> fired;
  for (std::size_t i = curves.size(); i < curves.size() + notifications; ++i) {
    const VornNode& out = node.children[i];
    EXPECT_EQ(out.identifier, VornNodeId::NotificationTrack);
    EXPECT_EQ(property_names(out), (std::vector<std::string>{"n", "kb"}));
    // Two nodes with the same name would collapse into one entry here, and the comparison with
    // both expected names would then fail.
    fired[value<std::string>(out, "n")] = values<std::uint32_t>(out, "kb");
  }
  EXPECT_EQ(fired, (std::map<std::string, std::vector<std::uint32_t>>{{"land", {7}}, {"step", {10, 4}}}));

  const char* modes[] = {"absolute", "additive", "relative"};
  for (std::size_t i = 0; i < overrides; ++i) {
    const VornNode& out = node.children[curves.size() + notifications + i];
    const auto& modifier = asset.modifiers[i];
    EXPECT_EQ(out.identifier, VornNodeId::CurveModeOverride);
    EXPECT_EQ(property_names(out), (std::vector<std::string>{"nn", "m", "ot", "or", "os"}));
    // Bone names keep their space in animations, so no sanitize_name here, unlike in check_model.
    EXPECT_EQ(value<std::string>(out, "nn"), asset.bones[modifier.bone].name);
    EXPECT_EQ(value<std::string>(out, "m"), modes[std::min<std::size_t>(modifier.type, 2)]);
    EXPECT_EQ(value<std::uint8_t>(out, "ot"), 1);
    EXPECT_EQ(value<std::uint8_t>(out, "or"), 0);
    EXPECT_EQ(value<std::uint8_t>(out, "os"), 0);
  }
  // Hashes: the animation node, then every child in creation order.
  EXPECT_EQ(node.hash, VornNode::root_hash + 1);
  // Hashes are handed out one by one, so child i has root_hash + 2 + i. Creating nodes in another
  // order breaks this check even where the contents are right.
  for (std::size_t i = 0; i < node.children.size(); ++i) EXPECT_EQ(node.children[i].hash, VornNode::root_hash + 2 + i);
}

// ---- A source that changes while it is converted ----------------------------------------

// Writes `bytes` over the file at `path` from byte `offset` on, in place: a converter that has
// the file open sees the change.
void overwrite(const fs::path& path, std::uint64_t offset, std::span<const std::byte> bytes) {
  // Opening for both input and output keeps the existing bytes; output alone would empty the file
  // first. The stream closes on return, before the converter goes on.
  std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
  file.seekp(static_cast<std::streamoff>(offset));
  file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(file.good()) << "cannot change " << path;
}

// Another program writes the source between the reading and the writing: that file fails with
// an error saying so (no crash, no hang), no output is left, and an earlier output stays as it
// was. The changes keep or shorten the file's length, so that what was read no longer holds.
TEST(RoundTrip, ASourceThatChangesWhileItIsConvertedFailsAlone) {
  ambrel::testing::ScratchFolder dir("round-trip-changed");
  const auto model_bytes = asset_builder::build(model_asset());
  const auto animation_bytes = asset_builder::build(animation_asset());
  // The same asset with one change, built again: the same length, other bytes.
  auto model_with = [](auto change) {
    auto asset = model_asset();
    change(asset);
    return asset_builder::build(asset);
  };
  auto animation_with = [](auto change) {
    auto asset = animation_asset();
    change(asset);
    return asset_builder::build(asset);
  };
  // Mesh 1's delta at vertex 2 moves from "frown" to "smile", so neither shape has the number of
  // deltas that the reader found.
  const auto another_shape = model_with([](auto& a) { a.blend_shapes->deltas[1][2][0].shape = 0; });
  // Shape 2 is "unused", which had no deltas on this mesh when the file was read.
  const auto no_shape_of_the_mesh = model_with([](auto& a) { a.blend_shapes->deltas[1][2][0].shape = 2; });
  // The "frown" delta of vertex 7, 1e-8 before, now counts: one delta more than the reader found.
  const auto one_more = model_with([](auto& a) { a.blend_shapes->deltas[0][7][1].offset = {0, 0, 1}; });
  // The second "smile" delta of vertex 7 becomes zero and drops out: one fewer than the reader
  // found.
  const auto one_fewer = model_with([](auto& a) { a.blend_shapes->deltas[0][7][2].offset = {}; });
  // The reader saw 6 as this curve's largest frame, which fits one byte; 65,535 needs two.
  const auto larger_frame = animation_with([](auto& a) { a.bones[2].rotation.keys[1].frame = 65535; });

  struct Row {
    const char* what;
    bool model;
    // The change, given what the reader found: the model's meshes or the animation's curves.
    std::function<void(const fs::path&, const model::Model*, const animation::Animation*)> change;
  };
  const Row rows[] = {
      {"cut inside a mesh's positions", true, [](const fs::path& path, const model::Model* m, auto*) {
         // A position takes 12 bytes, so the cut falls 5 bytes into vertex 50,000, inside its
         // second component.
         fs::resize_file(path, m->meshes[0].positions.offset + 12 * 50'000 + 5);
       }},
      {"cut inside the blend-shape deltas", true, [](const fs::path& path, const model::Model* m, auto*) {
         fs::resize_file(path, m->meshes[0].deltas.offset + m->meshes[0].deltas.count / 2);
       }},
      {"a delta names another shape", true, [&](const fs::path& path, auto*, auto*) {
         overwrite(path, 0, another_shape);
       }},
      {"a delta names a shape the mesh has none of", true, [&](const fs::path& path, auto*, auto*) {
         overwrite(path, 0, no_shape_of_the_mesh);
       }},
      {"a negligible delta now moves its vertex", true, [&](const fs::path& path, auto*, auto*) {
         overwrite(path, 0, one_more);
       }},
      {"a delta is now negligible", true, [&](const fs::path& path, auto*, auto*) {
         overwrite(path, 0, one_fewer);
       }},
      {"a vertex's delta count claims four billion deltas", true,
       [](const fs::path& path, const model::Model* m, auto*) {
         const std::uint32_t huge = 0xFFFFFFFF;
         // The deltas of a mesh begin with the count for vertex 0, which was zero. The converter
         // must report the end of the data instead of trusting the new count.
         overwrite(path, m->meshes[1].deltas.offset, std::as_bytes(std::span(&huge, 1)));
       }},
      {"cut inside a curve's keys", false, [](const fs::path& path, auto*, const animation::Animation* a) {
         fs::resize_file(path, a->curves[1].keys.offset + 3);
       }},
      {"a frame larger than the largest one read", false, [&](const fs::path& path, auto*, auto*) {
         overwrite(path, 0, larger_frame);
       }},
  };
  // Recognisable bytes that are no Vorn output, so any write to the earlier file would show.
  const std::vector<std::byte> earlier(100, std::byte{0x5A});
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const fs::path source = dir.path / (row.model ? "hero.stroval" : "walk.pravex");
    const fs::path output = dir.path / (row.model ? "hero.vorn" : "walk.vorn");
    ASSERT_TRUE(asset_builder::write_file(source, row.model ? model_bytes : animation_bytes));
    ASSERT_TRUE(asset_builder::write_file(output, earlier));
    auto input = io::FileSource::open(source);
    ASSERT_TRUE(input) << io::describe(input.error());

    io::IoStatus status;
    if (row.model) {
      auto read = stroval::read(*input);
      ASSERT_TRUE(read) << io::describe(read.error());
      read->scale(scale);
      // The change has to fall between read and to_vorn, while `input` is open: the offsets in
      // `read` are then out of step with the file. The pointer for the other kind is null, so a
      // row must use the one that fits its `model` flag.
      row.change(source, &*read, nullptr);
      status = io::status_of(model::model_file_type_vorn::to_vorn(output, *read, *input));
    } else {
      auto read = pravex::read(*input);
      ASSERT_TRUE(read) << io::describe(read.error());
      read->scale(scale);
      row.change(source, nullptr, &*read);
      status = io::status_of(animation::animation_file_type_vorn::to_vorn(output, *read, *input));
    }
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().kind, io::IoErrorKind::EndOfData) << io::describe(status.error());
    EXPECT_NE(status.error().message.find("changed while it was converted"), std::string::npos)
        << io::describe(status.error());
    EXPECT_EQ(file_bytes(output), earlier);
    // Counts the folder's entries, so a temporary output left behind by the failed conversion
    // would show as a third file.
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir.path)) ++files;
    EXPECT_EQ(files, 2u) << "a file was left beside the source and its earlier output";
    // Model and animation rows use different file names, so leftovers from one kind would spoil
    // the count of two for the other.
    fs::remove(source);
    fs::remove(output);
  }
}

}  // namespace
