// Writes the source files that the converter's end-to-end tests convert, made by our asset
// builder:  ambrel-e2e-assets KIND PATH...
//   walk            a Pravex animation: one bone with translation, rotation and scale keys
//   hero            a Stroval model: one bone, one triangle, one material
//   broken-pravex   walk, cut off inside its header
//   broken-stroval  hero, cut off inside its bones
//   large           walk with 100,000 translation keys (an output of about 2 MB)
#include <cstdio>
#include <string_view>

#include "ambrel/asset_builder.hpp"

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

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fputs("usage: ambrel-e2e-assets walk|hero|broken-pravex|broken-stroval|large PATH...\n",
               stderr);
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
