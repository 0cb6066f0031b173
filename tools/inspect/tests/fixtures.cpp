/*
 * Builds the inspector's test inputs in code: models and animations as builder assets, Vorn files
 * as finished bytes. Most model fixtures start from small_mesh and change one aspect, and the
 * faulty animations start from two_bones in the same way, so a change to either base reaches all
 * that build on it. Vorn trees are built node by node and go through encoded, except in
 * empty_properties, which writes the layout by hand. Each call makes a new value, and no state is
 * shared.
 */
#include "fixtures.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <utility>
#include <limits>

#include "norvik/vorn/vorn_encode.hpp"
#include "norvik/io/buffered_writer.hpp"
#include "norvik/platform/fatal.hpp"
#include "norvik/vorn/vorn_node.hpp"

namespace ambrel::inspect::fixtures {

using namespace asset_builder;
using norvik::vorn::VornFile;
using norvik::vorn::VornNode;
using norvik::vorn::VornNodeId;
using norvik::vorn::VornPropertyType;

namespace {

// The bytes of a Vorn file of the one tree under `root`.
std::vector<std::byte> encoded(VornNode root) {
  VornFile file;
  file.push(std::move(root));
  norvik::io::MemorySink sink;
  norvik::io::BufferedWriter out(sink);
  // The flush comes after encoding and before the bytes are taken, or the end of the file could
  // still sit in the writer's buffer.
  NORVIK_CHECK(norvik::vorn::encode(file, out) && out.flush(), "encoding a Vorn tree in memory failed");
  return sink.bytes;
}

}  // namespace

StrovalAsset small_mesh() {
  StrovalAsset model;
  StrovalMesh& mesh = model.meshes.emplace_back();
  mesh.positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
  // The second face is the first with its corners in reverse order, so one triangle faces both
  // ways.
  mesh.faces = {{0, 1, 2}, {2, 1, 0}};
  return model;
}

StrovalAsset cut_mesh() {
  StrovalAsset model = small_mesh();
  model.damage.truncate_at = 80;
  return model;
}

StrovalAsset unknown_shape() {
  StrovalAsset model = small_mesh();
  model.blend_shapes.emplace();
  model.blend_shapes->names = {"smile"};
  // One entry per vertex: only the middle one has a delta, for shape 1, while the single name
  // makes 0 the only valid shape index.
  model.blend_shapes->deltas = {{{}, {{1, {0, 0, 1}}}, {}}};
  return model;
}

StrovalAsset textured() {
  StrovalAsset model = small_mesh();
  // The first two paths differ only in letter case and in the kind of slash; the third names
  // another file.
  model.materials = {{"painted", 0, "tex/Found.png", "TEX\\found.PNG", "tex/gone.png"}};
  model.meshes[0].layer_count = 1;
  model.meshes[0].material_indices = {0};
  return model;
}

StrovalAsset textured_by(std::span<const std::string> names) {
  StrovalAsset model = small_mesh();
  for (const std::string& name : names) {
    std::string material = "m";
    // The count is taken before the push, so the names run m0, m1 and so on. The mesh uses only
    // m0.
    material += std::to_string(model.materials.size());
    model.materials.push_back({std::move(material), 0, name, "", ""});
  }
  model.meshes[0].layer_count = 1;
  model.meshes[0].material_indices = {0};
  return model;
}

StrovalAsset far_textures() {
  // 64 nested directories, 128 characters before the file name is added.
  std::string deep;
  for (int i = 0; i < 64; ++i) deep += "d/";
  const std::string names[] = {"/etc/passwd",
                               "C:\\Windows\\win.ini",
                               "\\\\server\\share\\skin.png",
                               "../shared/skin.png",
                               std::string(1021, 'a') + ".png",
                               deep + "skin.png"};
  return textured_by(names);
}

StrovalAsset odd_model() {
  StrovalAsset m;
  // With four bones, parent 7 points past the end, while -5 is negative like -1 and so also means
  // no parent.
  m.bones = {{"root", 0, -1}, {"arm", 0, 0}, {"lost", 0, 7}, {"loose", 0, -5}};
  StrovalMesh& body = m.meshes.emplace_back();
  body.layer_count = 1;
  body.maximum_influence = 2;
  body.positions = {{-1, 0, 2}, {3, std::numeric_limits<float>::quiet_NaN(), -0.5f}, {0.25f, 5, 0}};
  body.faces = {{0, 1, 2}};
  body.material_indices = {1};
  m.mesh_flags = 0x04;  // colours
  // Adding a mesh may move the earlier ones, so body must be filled before this and not used after
  // it.
  StrovalMesh& empty = m.meshes.emplace_back();
  empty.material_indices = {};
  StrovalMesh& strange = m.meshes.emplace_back();
  strange.layer_count = 2;
  strange.positions = {{0, 0, 0}};
  // The first index, 9, is past the two materials though the second is valid; the first one
  // decides the mesh's material, which therefore has no name to show.
  strange.material_indices = {9, 0};
  m.materials = {{"skin", 0, "", "", ""}, {"my steel", 0, "steel.png", "", "steel_s.png"}};
  m.blend_shapes.emplace();
  m.blend_shapes->names = {"bulge"};
  // One list per mesh, each with one entry per vertex (3, 0 and 1): "bulge" moves the first and
  // last vertices of the first mesh, and nothing else.
  m.blend_shapes->deltas = {{{{0, {0, 0, 1}}}, {}, {{0, {1, 0, 0}}}}, {}, {{}}};
  return m;
}

PravexAsset busy_animation() {
  PravexAsset a;
  a.animation_type = 2;      // relative translations, absolute rotations and scales
  a.animation_flags = 0x01;  // loops
  a.presence = 0x43;         // translations, rotations, notifications
  a.frame_rate = 29.97f;
  a.frame_count = 300;
  a.bones = {{"hip", 0, {}, {}, {}}, {"leg l", 0, {}, {}, {}}, {"idle", 0, {}, {}, {}}};
  // Key 299 is the last frame of the 300, counted from 0. "idle" gets no keys at all.
  a.bones[0].translation.keys = {{0, {}}, {299, {}}};
  a.bones[0].rotation.keys = {{5, {}}};
  a.bones[1].rotation.keys = {{1, {}}, {2, {}}, {3, {}}};
  a.modifiers = {{1, 1}};
  a.notifications = {{4, "step"}};
  // Eight more notifications of one name, on frames 10 to 17, after the single "step".
  for (std::uint32_t f = 0; f < 8; ++f) a.notifications.push_back({10 + f, "hum"});
  a.blend_shapes.emplace();
  // The keys of "blink" are stored with 7 before 3, so its range, 3 to 7, cannot be read off the
  // first and last key; "unused" has no range.
  a.blend_shapes->shapes = {{"blink", {{7, 1, {}}, {3, 0, {}}}, {}}, {"unused", {}, {}}};
  return a;
}

PravexAsset two_bones() {
  PravexAsset animation;
  animation.presence = 0;
  animation.bones = {{"a", 0, {}, {}, {}}, {"b", 0, {}, {}, {}}};
  return animation;
}

PravexAsset bad_name() {
  PravexAsset animation = two_bones();
  // 0xC3 opens a two-byte UTF-8 sequence, but "(" is no continuation byte, so the name is not
  // valid UTF-8.
  animation.bones[1].name = "b\xC3(";
  return animation;
}

PravexAsset bad_index() {
  PravexAsset animation = two_bones();
  // The first modifier names an existing bone; the second names bone 5 of two.
  animation.modifiers = {{1, 0}, {5, 1}};
  return animation;
}

std::vector<std::byte> small_vorn() {
  VornNode root = VornNode::root();
  VornNode& anim = root.add_node(VornNodeId::Animation);
  anim.create_property(VornPropertyType::Float, "fr").push(29.97f);
  anim.create_property(VornPropertyType::Byte, "lo").push(std::uint8_t{1});
  VornNode& curve = anim.add_node(VornNodeId::Curve);
  // The quotes and the line break need escaping when the name is written as JSON.
  curve.create_property(VornPropertyType::String, "nn").push("arm \"L\"\n");
  auto& frames = curve.create_property(VornPropertyType::Short, "kb");
  // Frames 0 to 320 in steps of 40: the last values do not fit in a byte. They are pushed before
  // the next property is created, which could move this one.
  for (std::uint16_t f = 0; f < 9; ++f) frames.push(static_cast<std::uint16_t>(f * 40));
  // Negative zero equals zero when compared, so only its sign shows whether the value was kept
  // exactly.
  curve.create_property(VornPropertyType::Float, "kv").push(-0.0f);
  curve.create_property(VornPropertyType::Integer32, "p").push(std::uint32_t{0xFFFFFFFF});
  curve.create_property(VornPropertyType::Integer64, "m")
      .push(std::uint64_t{VornNode::root_hash + 1});
  curve.create_property(VornPropertyType::Double, "d").push(0.1);
  curve.create_property(VornPropertyType::Vector2, "u0").push(norvik::Vector2{0.5f, 1});
  auto& positions = curve.create_property(VornPropertyType::Vector3, "vp");
  for (int v = 0; v < 7; ++v) {
    // JSON has no number for infinity, so a renderer has to treat this component specially.
    positions.push(
        norvik::Vector3{static_cast<float>(v), 0, std::numeric_limits<float>::infinity()});
  }
  curve.create_property(VornPropertyType::Vector4, "Odd Name").push(norvik::Vector4{0, 0, 0, 1});
  curve.create_property(VornPropertyType::Float, "empty");
  root.add_node(static_cast<VornNodeId>(0x00000007));
  return encoded(std::move(root));
}

std::vector<std::byte> empty_properties(std::uint32_t count) {
  constexpr std::size_t property_bytes = 8;
  // The node's length is 32 bits wide: 536870908 properties give 4294967288, which fits, and one
  // more would wrap it to 0.
  NORVIK_CHECK(count <= (std::numeric_limits<std::uint32_t>::max() - 24) / property_bytes,
               "more empty properties than a node's length can count");
  std::vector<std::byte> bytes(16 + 24 + count * property_bytes);
  std::byte* at = bytes.data();
  // Copies the value's own bytes and moves on by its size, with no bounds check: the argument
  // types set the layout, and together they must fill the vector exactly.
  auto put = [&](auto value) {
    std::memcpy(at, &value, sizeof value);
    at += sizeof value;
  };
  put(std::array<char, 4>{'v', 'o', 'r', 'n'});
  put(VornFile::version);
  put(std::uint32_t{1});  // roots
  put(std::uint32_t{0});  // flags
  put(VornNodeId::Root);
  // Counts the node's own 24 bytes and its properties but not the file's 16 byte header: 3
  // properties give 48 in a file of 64 bytes.
  put(static_cast<std::uint32_t>(24 + count * property_bytes));
  put(VornNode::root_hash);
  put(count);
  put(std::uint32_t{0});  // children
  for (std::uint32_t i = 0; i < count; ++i) {
    put(VornPropertyType::Float);
    put(std::uint16_t{0});  // name length
    put(std::uint32_t{0});  // values
  }
  return bytes;
}

std::vector<std::byte> byte_faces(std::uint32_t count) {
  VornNode root = VornNode::root();
  // A reference into the tree, so root may be moved only once the loop is done.
  auto& faces = root.add_node(VornNodeId::Model)
                    .add_node(VornNodeId::Mesh)
                    .create_property(VornPropertyType::Byte, "f");
  for (std::uint32_t i = 0; i < count; ++i) faces.push(std::uint8_t{0});
  return encoded(std::move(root));
}

StrovalAsset layered_faces(std::uint32_t faces) {
  // At most 60000 vertices, three per face, so the highest index, 59999, still fits in 16 bits.
  // With no faces the loop is skipped, and so are its divisions by the count.
  faces = std::min<std::uint32_t>(faces, 20000);
  StrovalAsset asset;
  asset.mesh_flags = 0x04;  // colours
  StrovalMesh& mesh = asset.meshes.emplace_back();
  for (std::uint32_t f = 0; f < faces; ++f) {
    const float z = static_cast<float>(f) / static_cast<float>(faces);
    // Multiplied before dividing, since f / faces is 0 in whole numbers: four faces give shades 0,
    // 63, 127 and 191, at depths 0, 0.25, 0.5 and 0.75.
    const auto shade = static_cast<std::uint8_t>(f * 255 / faces);
    for (const auto& [x, y] : {std::pair{-1.0f, -1.0f}, std::pair{1.0f, -1.0f}, std::pair{-1.0f, 1.0f}}) {
      mesh.positions.push_back({x, y, z});
      mesh.colors.push_back({shade, 128, static_cast<std::uint8_t>(255 - shade), 255});
    }
    // Faces share no vertices, so each keeps one flat colour: face 2 uses vertices 6, 7 and 8.
    mesh.faces.push_back({3 * f, 3 * f + 1, 3 * f + 2});
  }
  return asset;
}

StrovalAsset long_texture_name(std::uint32_t repeats) {
  StrovalAsset model = small_mesh();
  std::string name;
  // Each repeat adds two characters but no directory or file: 3 give "./././", which still means
  // the current directory.
  for (std::uint32_t i = 0; i < repeats; ++i) name += "./";
  model.materials = {{"long", 0, name, "", ""}};
  model.meshes[0].layer_count = 1;
  model.meshes[0].material_indices = {0};
  return model;
}

}  // namespace ambrel::inspect::fixtures
