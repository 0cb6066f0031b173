// Writes the source files that the converter's end-to-end tests convert, made by our asset
// builder:  ambrel-e2e-assets KIND PATH...
//   walk            a Pravex animation: one bone with translation, rotation and scale keys
//   hero            a Stroval model: one bone, one triangle, one material
//   broken-pravex   walk, cut off inside its header
//   broken-stroval  hero, cut off inside its bones
//   large           walk with 100,000 translation keys (an output of about 2 MB)
//   huge-count-pravex   a 36-byte header declaring 4,294,967,295 bones (the test makes the file
//                       gigabytes long and sparse)
//   huge-count-stroval  a 29-byte header declaring 50,000,000 bones (likewise)
//   repeated-name-pravex   one bone with a 1 MiB name and 255 modifiers naming it
//   repeated-name-stroval  4,000 one-vertex meshes and one blend shape with a 64 KiB name that
//                          moves the vertex of every mesh
//   shapes          three meshes of 3,000 vertices and 12 blend shapes, four on each mesh,
//                   moving most vertices (blend-shape values of about 340 KB)
//   rich-pravex     an animation with every block (the readers' tests' rich_animation)
//   rich-stroval    a model with every part, blend shapes too (rich_model)
//   small-pravex    six bones with 20 keys of each kind (about 5 KB)
//   small-stroval   twelve bones and a skinned mesh of 60 vertices and 100 faces (about 3 KB)
#include <cstdio>
#include <string>
#include <string_view>

#include "ambrel/asset_builder.hpp"
#include "ambrel/rich_assets.hpp"

namespace {

asset_builder::PravexAsset walk() {
  asset_builder::PravexAsset asset;
  asset.frame_count = 10;
  asset_builder::PravexBone hip;
  hip.name = "hip";
  hip.translation.keys = {{0, {1.0f, 2.0f, 3.0f}}, {5, {4.0f, 5.0f, 6.0f}}};
  hip.rotation.keys = {{0, {0.0f, 0.0f, 0.0f, 1.0f}}};
  hip.scale.keys = {{0, {1.0f, 1.0f, 1.0f}}};
  asset.bones.push_back(hip);
  return asset;
}

asset_builder::PravexAsset large() {
  asset_builder::PravexAsset asset = walk();
  constexpr std::uint32_t keys = 100'000;
  asset.frame_count = keys;
  auto& translation = asset.bones[0].translation.keys;
  translation.clear();
  for (std::uint32_t frame = 0; frame < keys; ++frame) {
    const float x = static_cast<float>(frame);
    translation.push_back({frame, {x, x + 1.0f, x + 2.0f}});
  }
  return asset;
}

asset_builder::StrovalAsset hero() {
  asset_builder::StrovalAsset asset;
  asset.bone_flags = 0x03;
  asset_builder::StrovalBone root;
  root.name = "root";
  root.world_position = {1.0f, 2.0f, 3.0f};
  root.local_position = {1.0f, 2.0f, 3.0f};
  asset.bones.push_back(root);
  asset_builder::StrovalMesh mesh;
  mesh.layer_count = 1;
  mesh.maximum_influence = 1;
  mesh.positions = {{0.0f, 0.0f, 0.0f}, {1.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f}};
  mesh.uvs = {{0.0f, 0.0f}, {1.0f, 0.0f}, {0.0f, 1.0f}};
  mesh.weights = {{0, 1.0f}, {0, 1.0f}, {0, 1.0f}};
  mesh.faces = {{0, 1, 2}};
  mesh.material_indices = {0};
  asset.meshes.push_back(mesh);
  asset_builder::StrovalMaterial skin;
  skin.name = "skin";
  skin.diffuse_map = "skin.png";
  asset.materials.push_back(skin);
  return asset;
}

asset_builder::PravexAsset small_pravex() {
  asset_builder::PravexAsset asset;
  asset.frame_count = 60;
  for (std::uint32_t b = 0; b < 6; ++b) {
    asset_builder::PravexBone bone;
    bone.name = "bone_" + std::to_string(b);
    for (std::uint32_t k = 0; k < 20; ++k) {
      const float f = static_cast<float>(k + b);
      bone.translation.keys.push_back({3 * k, {f, f + 1.0f, f + 2.0f}});
      bone.rotation.keys.push_back({3 * k, {0.0f, 0.0f, f / 100.0f, 1.0f}});
      bone.scale.keys.push_back({3 * k, {1.0f, 1.0f + f / 100.0f, 1.0f}});
    }
    asset.bones.push_back(bone);
  }
  return asset;
}

asset_builder::StrovalAsset small_stroval() {
  asset_builder::StrovalAsset asset = hero();
  for (std::int32_t b = 1; b < 12; ++b) {
    asset_builder::StrovalBone bone;
    bone.name = "bone_" + std::to_string(b);
    bone.parent = b - 1;
    bone.local_position = {static_cast<float>(b), 0.0f, 0.0f};
    asset.bones.push_back(bone);
  }
  asset_builder::StrovalMesh& mesh = asset.meshes[0];
  mesh.positions.clear();
  mesh.uvs.clear();
  mesh.weights.clear();
  mesh.faces.clear();
  for (std::uint32_t v = 0; v < 60; ++v) {
    const float f = static_cast<float>(v);
    mesh.positions.push_back({f, f * 0.5f, 1.0f});
    mesh.uvs.push_back({f / 60.0f, 1.0f - f / 60.0f});
    mesh.weights.push_back({v % 12, 1.0f});
  }
  for (std::uint32_t f = 0; f < 100; ++f) mesh.faces.push_back({f % 58, f % 58 + 1, f % 58 + 2});
  return asset;
}

asset_builder::PravexAsset repeated_name_pravex() {
  asset_builder::PravexAsset asset;
  asset.presence = 0;
  asset_builder::PravexBone bone;
  bone.name = std::string(std::size_t{1} << 20, 'b');
  asset.bones.push_back(bone);
  asset.modifiers.assign(255, {0, 1});
  return asset;
}

asset_builder::StrovalAsset repeated_name_stroval() {
  asset_builder::StrovalAsset asset;
  asset_builder::StrovalBlendBlock block;
  block.names = {std::string(std::size_t{64} << 10, 's')};
  for (int m = 0; m < 4000; ++m) {
    asset_builder::StrovalMesh mesh;
    mesh.positions = {{1.0f, 2.0f, 3.0f}};
    asset.meshes.push_back(mesh);
    block.deltas.push_back({{{0, {0.5f, 0.0f, 0.0f}}}});
  }
  asset.blend_shapes = std::move(block);
  return asset;
}

asset_builder::StrovalAsset shapes() {
  asset_builder::StrovalAsset asset;
  asset_builder::StrovalBlendBlock block;
  constexpr std::uint32_t meshes = 3, vertices = 3000, per_mesh = 4;
  for (std::uint32_t m = 0; m < meshes; ++m) {
    asset_builder::StrovalMesh mesh;
    auto& deltas = block.deltas.emplace_back();
    for (std::uint32_t v = 0; v < vertices; ++v) {
      const float f = static_cast<float>(v);
      mesh.positions.push_back({f, f * 0.5f, static_cast<float>(m)});
      auto& of_vertex = deltas.emplace_back();
      // Shape s of this mesh moves the vertices that s + 2 does not divide.
      for (std::uint32_t s = 0; s < per_mesh; ++s) {
        if (v % (s + 2) != 0) of_vertex.push_back({m * per_mesh + s, {f, static_cast<float>(s), -f}});
      }
    }
    for (std::uint32_t v = 0; v + 2 < vertices; v += 3) mesh.faces.push_back({v, v + 1, v + 2});
    asset.meshes.push_back(std::move(mesh));
    for (std::uint32_t s = 0; s < per_mesh; ++s) block.names.push_back("shape " + std::to_string(m * per_mesh + s));
  }
  asset.blend_shapes = std::move(block);
  return asset;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fputs("usage: ambrel-e2e-assets KIND PATH... (the kinds are listed at the top of its source)\n", stderr);
    return 2;
  }
  const std::string_view kind = argv[1];
  std::vector<std::byte> bytes;
  if (kind == "walk" || kind == "broken-pravex") {
    auto asset = walk();
    if (kind == "broken-pravex") asset.damage.truncate_at = 20;
    bytes = asset_builder::build(asset);
  } else if (kind == "large") {
    bytes = asset_builder::build(large());
  } else if (kind == "hero" || kind == "broken-stroval") {
    auto asset = hero();
    if (kind == "broken-stroval") asset.damage.truncate_at = 40;
    bytes = asset_builder::build(asset);
  } else if (kind == "huge-count-pravex") {
    asset_builder::PravexAsset asset;
    asset.presence = 0;
    asset.declared_bone_count = 0xFFFFFFFFu;
    bytes = asset_builder::build(asset);
  } else if (kind == "huge-count-stroval") {
    asset_builder::StrovalAsset asset;
    asset.declared_bone_count = 50'000'000u;
    bytes = asset_builder::build(asset);
  } else if (kind == "repeated-name-pravex") {
    bytes = asset_builder::build(repeated_name_pravex());
  } else if (kind == "repeated-name-stroval") {
    bytes = asset_builder::build(repeated_name_stroval());
  } else if (kind == "shapes") {
    bytes = asset_builder::build(shapes());
  } else if (kind == "rich-pravex") {
    bytes = asset_builder::build(asset_builder::rich_animation());
  } else if (kind == "rich-stroval") {
    bytes = asset_builder::build(asset_builder::rich_model());
  } else if (kind == "small-pravex") {
    bytes = asset_builder::build(small_pravex());
  } else if (kind == "small-stroval") {
    bytes = asset_builder::build(small_stroval());
  } else {
    std::fprintf(stderr, "unknown kind: %s\n", argv[1]);
    return 2;
  }
  for (int i = 2; i < argc; ++i) {
    if (!asset_builder::write_file(argv[i], bytes)) {
      std::fprintf(stderr, "cannot write %s\n", argv[i]);
      return 1;
    }
  }
  return 0;
}
