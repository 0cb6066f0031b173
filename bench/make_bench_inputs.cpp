// Writes the inputs of bench/run with the asset builder, into a folder:
//   large.stroval   one mesh of 1,000,000 vertices (two UV layers, normals, colours, four
//                   weights), 2,000,000 faces, 300 bones, 3 materials, 50 blend shapes that
//                   each move about 10% of the vertices
//   large4.stroval  the same model four times larger (4,000,000 vertices, 8,000,000 faces): the
//                   converter's memory must not grow with it
//   large.pravex    400 bones with 2,000 translation, rotation and scale keys each (frame
//                   count 2,000), 200 notifications, 50 blend-shape weight curves
//   small/          5,000 assets of a few KB, Stroval and Pravex alternating
// With --small every count is divided by 20 (and there are 250 small assets), for a quick run.
// The files depend on nothing but the program: the same inputs on every machine and every run.
//
//   bench-inputs FOLDER [--small]
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "ambrel/asset_builder.hpp"

namespace {

using namespace asset_builder;
namespace fs = std::filesystem;

// A deterministic stream of numbers.
struct Numbers {
  std::uint64_t state;
  explicit Numbers(std::uint64_t seed) : state(seed * 0x9E3779B97F4A7C15u + 1) {}
  std::uint32_t next() {
    state = state * 6364136223846793005u + 1442695040888963407u;
    return static_cast<std::uint32_t>(state >> 32);
  }
  // In [-1, 1).
  float unit() { return static_cast<float>(next() >> 8) / 8388608.0f - 1.0f; }
};

Quaternion rotation(Numbers& n) { return {n.unit() * 0.5f, n.unit() * 0.5f, n.unit() * 0.5f, 0.7f}; }

std::string numbered(std::string_view prefix, std::size_t number) {
  char digits[16];
  std::snprintf(digits, sizeof digits, "%04zu", number);
  return std::string(prefix) + digits;
}

// One mesh with every vertex attribute; blend shape s moves vertex v when (v + 7s) % 10 == 0
// and its number is below `shapes`, so each moves about a tenth of the vertices.
StrovalAsset model(std::uint32_t vertices, std::uint32_t faces, std::uint32_t bones,
                   std::uint32_t shapes, std::uint64_t seed) {
  Numbers n(seed);
  StrovalAsset m;
  m.bone_flags = 0x07;
  m.mesh_flags = 0x06;
  m.bones.resize(bones);
  for (std::uint32_t b = 0; b < bones; ++b) {
    StrovalBone& bone = m.bones[b];
    bone.name = numbered(b % 7 == 0 ? "Bone " : "bone_", b);
    bone.parent = static_cast<std::int32_t>(b) - 1;
    bone.world_position = {n.unit(), n.unit(), n.unit()};
    bone.world_rotation = rotation(n);
    bone.local_position = {n.unit(), n.unit(), n.unit()};
    bone.local_rotation = rotation(n);
  }
  StrovalMesh& mesh = m.meshes.emplace_back();
  mesh.layer_count = 2;
  mesh.maximum_influence = 4;
  mesh.positions.resize(vertices);
  mesh.uvs.resize(2 * std::size_t{vertices});
  mesh.normals.resize(vertices);
  mesh.colors.resize(vertices);
  mesh.weights.resize(4 * std::size_t{vertices});
  for (std::uint32_t v = 0; v < vertices; ++v) {
    mesh.positions[v] = {n.unit() * 10, n.unit() * 10, n.unit() * 10};
    mesh.uvs[2 * v] = {n.unit(), n.unit()};
    mesh.uvs[2 * v + 1] = {n.unit(), n.unit()};
    mesh.normals[v] = {n.unit(), n.unit(), n.unit()};
    const std::uint32_t color = n.next();
    mesh.colors[v] = {static_cast<std::uint8_t>(color), static_cast<std::uint8_t>(color >> 8),
                      static_cast<std::uint8_t>(color >> 16), 255};
    for (std::uint32_t s = 0; s < 4; ++s) mesh.weights[4 * v + s] = {n.next() % bones, 0.25f};
  }
  mesh.faces.resize(faces);
  for (std::uint32_t f = 0; f < faces; ++f) {
    const std::uint32_t a = f / 2;
    mesh.faces[f] = {a % vertices, (a + 1 + f % 2) % vertices, n.next() % vertices};
  }
  mesh.material_indices = {0, 2};
  m.materials = {{"Skin", 0, "skin_d.png", "skin_n.png", "skin_s.png"},
                 {"cloth:outer", 0, "cloth_d.png", "cloth_n.png", ""},
                 {"metal", 0, "metal_d.png", "", "metal_s.png"}};
  if (shapes != 0) {
    StrovalBlendBlock& block = m.blend_shapes.emplace();
    for (std::uint32_t s = 0; s < shapes; ++s) block.names.push_back(numbered("shape ", s));
    auto& deltas = block.deltas.emplace_back(vertices);
    for (std::uint32_t v = 0; v < vertices; ++v) {
      for (std::uint32_t s = 0; s < shapes; ++s) {
        if ((v + 7 * s) % 10 == 0) deltas[v].push_back({s, {n.unit() * 0.1f, n.unit() * 0.1f, 0.05f}});
      }
    }
  }
  return m;
}

// `bones` bones with `keys` keys per block at frames spread over `frames`, notifications of a
// few names, curve-mode modifiers and blend-shape weight curves.
PravexAsset animation(std::uint32_t bones, std::uint32_t frames, std::uint32_t keys,
                      std::uint32_t notifications, std::uint32_t shapes, std::uint64_t seed) {
  Numbers n(seed);
  PravexAsset a;
  a.animation_type = 2;
  a.animation_flags = 1;
  a.presence = 0x47;
  a.frame_rate = 30.0f;
  a.frame_count = frames;
  a.bones.resize(bones);
  const std::uint32_t step = frames / keys;
  for (std::uint32_t b = 0; b < bones; ++b) {
    PravexBone& bone = a.bones[b];
    bone.name = numbered("bone_", b);
    bone.translation.keys.resize(keys);
    bone.rotation.keys.resize(keys);
    bone.scale.keys.resize(keys);
    for (std::uint32_t k = 0; k < keys; ++k) {
      bone.translation.keys[k] = {k * step, {n.unit(), n.unit(), n.unit()}};
      bone.rotation.keys[k] = {k * step, rotation(n)};
      bone.scale.keys[k] = {k * step, {1.0f + n.unit() * 0.1f, 1.0f, 1.0f}};
    }
  }
  for (std::uint32_t m = 0; m < bones && m < 40; ++m) {
    a.modifiers.push_back({m * 3 % bones, static_cast<std::uint8_t>(m % 3)});
  }
  static constexpr std::string_view events[] = {"footstep_left", "footstep_right", "swing",
                                                "hit", "sound:whoosh", "particles"};
  for (std::uint32_t i = 0; i < notifications; ++i) {
    a.notifications.push_back({n.next() % frames, std::string(events[i % std::size(events)])});
  }
  if (shapes != 0) {
    PravexBlendBlock& block = a.blend_shapes.emplace();
    for (std::uint32_t s = 0; s < shapes; ++s) {
      PravexBlendShape& shape = block.shapes.emplace_back();
      shape.name = numbered("shape ", s);
      shape.keys.resize(keys);
      for (std::uint32_t k = 0; k < keys; ++k) shape.keys[k] = {k * step, n.unit() * 0.5f + 0.5f, {}};
    }
  }
  return a;
}

bool write(const fs::path& path, const std::vector<std::byte>& bytes) {
  if (auto written = write_file(path, bytes); !written) {
    std::fprintf(stderr, "%s: %s\n", path.string().c_str(), norvik::io::describe(written.error()).c_str());
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3 || (argc == 3 && std::string_view(argv[2]) != "--small")) {
    std::fprintf(stderr, "usage: bench-inputs FOLDER [--small]\n");
    return 2;
  }
  const fs::path folder = argv[1];
  const std::uint32_t d = argc == 3 ? 20 : 1;  // the divisor of every count
  std::error_code error;
  fs::create_directories(folder / "small", error);
  if (error) {
    std::fprintf(stderr, "%s: %s\n", folder.string().c_str(), error.message().c_str());
    return 1;
  }

  if (!write(folder / "large.stroval", build(model(1'000'000 / d, 2'000'000 / d, 300, 50, 1)))) return 1;
  if (!write(folder / "large4.stroval", build(model(4'000'000 / d, 8'000'000 / d, 300, 50, 1)))) return 1;
  if (!write(folder / "large.pravex", build(animation(400, 2000, 2000 / d, 200, 50, 2)))) return 1;
  // Small assets of 3 to 6 KB: a skinned mesh with a few blend-shape deltas, or a short
  // animation of a few bones.
  for (std::uint32_t i = 0; i < 5000 / d; ++i) {
    const bool is_model = i % 2 == 0;
    const fs::path path = folder / "small" / (numbered("asset_", i) + (is_model ? ".stroval" : ".pravex"));
    const auto bytes = is_model ? build(model(40 + i % 40, 70 + i % 50, 12, 2, 100 + i))
                                : build(animation(6, 60, 10 + i % 20, 3, 1, 100 + i));
    if (!write(path, bytes)) return 1;
  }
  return 0;
}
