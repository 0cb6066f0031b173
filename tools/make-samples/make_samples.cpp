// Writes the bundled samples into a folder (default: samples):
//   walk.pravex   a looping walk cycle of a six-bone skeleton
//   hero.stroval  a skinned model: five bones, a body and a sword, two materials, blend shapes
#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <numbers>

#include "ambrel/asset_builder.hpp"

namespace {

using namespace asset_builder;

Quaternion about_x(float radians) {
  return {std::sin(radians / 2), 0, 0, std::cos(radians / 2)};
}

PravexAsset walk_cycle() {
  constexpr std::uint32_t frames = 32;
  constexpr float tau = 2 * std::numbers::pi_v<float>;
  PravexAsset a;
  a.animation_type = 0;
  a.animation_flags = 0x01;  // loops
  a.presence = 0x47;         // translation, rotation, scale and notifications
  a.frame_rate = 30.0f;
  a.frame_count = frames;
  for (const char* name : {"root", "pelvis", "thigh_l", "shin_l", "thigh_r", "shin_r"}) {
    a.bones.push_back({name, 0, {}, {}, {}});
  }
  // The root moves forward; the pelvis bobs twice per cycle and breathes; the legs swing.
  for (std::uint32_t f = 0; f <= frames; f += 8) {
    a.bones[0].translation.keys.push_back({f, {0, 0, 1.2f * float(f) / float(frames)}});
  }
  for (std::uint32_t f = 0; f < frames; f += 4) {
    const float phase = tau * float(f) / float(frames);
    a.bones[1].translation.keys.push_back({f, {0, 0.95f + 0.03f * std::cos(2 * phase), 0}});
    a.bones[1].rotation.keys.push_back({f, about_x(0.05f * std::sin(2 * phase))});
    a.bones[2].rotation.keys.push_back({f, about_x(0.5f * std::sin(phase))});
    a.bones[3].rotation.keys.push_back({f, about_x(0.6f * std::max(0.0f, -std::sin(phase)))});
    a.bones[4].rotation.keys.push_back({f, about_x(-0.5f * std::sin(phase))});
    a.bones[5].rotation.keys.push_back({f, about_x(0.6f * std::max(0.0f, std::sin(phase)))});
  }
  a.bones[1].scale.keys = {{0, {1, 1, 1}}, {16, {1.02f, 1.02f, 1.02f}}, {31, {1, 1, 1}}};
  a.modifiers = {{0, 2}};  // the root's translation is relative
  a.notifications = {{0, "footstep_left"}, {16, "footstep_right"}, {8, "breath"}, {24, "breath"}};
  a.blend_shapes.emplace();
  a.blend_shapes->shapes = {
      {"blink", {{0, 0, {}}, {2, 1, {}}, {4, 0, {}}}, {}},
      {"smile", {{0, 0.25f, {}}, {31, 0.25f, {}}}, {}},
  };
  return a;
}

// A box from `low` to `high`, four vertices per side so that each side has its own normal and
// texture coordinates; every vertex weighted between two bones by its height.
void add_box(StrovalMesh& mesh, Vector3 low, Vector3 high, std::uint32_t lower_bone,
             std::uint32_t upper_bone, Color color) {
  struct Side {
    Vector3 normal;
    std::array<Vector3, 4> corners;  // as fractions of the box
  };
  const Side sides[] = {
      {{0, 0, 1}, {{{0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}}}},
      {{0, 0, -1}, {{{1, 0, 0}, {0, 0, 0}, {0, 1, 0}, {1, 1, 0}}}},
      {{1, 0, 0}, {{{1, 0, 1}, {1, 0, 0}, {1, 1, 0}, {1, 1, 1}}}},
      {{-1, 0, 0}, {{{0, 0, 0}, {0, 0, 1}, {0, 1, 1}, {0, 1, 0}}}},
      {{0, 1, 0}, {{{0, 1, 1}, {1, 1, 1}, {1, 1, 0}, {0, 1, 0}}}},
      {{0, -1, 0}, {{{0, 0, 0}, {1, 0, 0}, {1, 0, 1}, {0, 0, 1}}}},
  };
  const Vector2 square[4] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
  for (const Side& side : sides) {
    const auto first = static_cast<std::uint32_t>(mesh.positions.size());
    for (std::size_t corner = 0; corner < 4; ++corner) {
      const Vector3 c = side.corners[corner];
      mesh.positions.push_back({low.x + c.x * (high.x - low.x), low.y + c.y * (high.y - low.y),
                                low.z + c.z * (high.z - low.z)});
      mesh.uvs.push_back(square[corner]);                                  // layer 0: per side
      mesh.uvs.push_back({0.5f * c.x + 0.25f * c.z, 0.5f * c.y + 0.25f});  // layer 1: a light map
      mesh.normals.push_back(side.normal);
      mesh.colors.push_back(color);
      mesh.weights.push_back({upper_bone, c.y});
      mesh.weights.push_back({lower_bone, 1 - c.y});
    }
    mesh.faces.push_back({first, first + 1, first + 2});
    mesh.faces.push_back({first, first + 2, first + 3});
  }
}

StrovalAsset hero() {
  StrovalAsset m;
  m.bone_flags = 0x07;  // world and local transforms, scales
  m.mesh_flags = 0x06;  // normals and colours
  const Quaternion identity{0, 0, 0, 1};
  m.bones = {
      {"root", 0, -1, {0, 0, 0}, identity, {0, 0, 0}, identity, {1, 1, 1}},
      {"spine", 0, 0, {0, 1, 0}, identity, {0, 1, 0}, identity, {1, 1, 1}},
      {"head", 0, 1, {0, 1.7f, 0}, identity, {0, 0.7f, 0}, identity, {1, 1, 1}},
      {"arm left", 0, 1, {-0.3f, 1.5f, 0}, {0, 0, 0.7071068f, 0.7071068f}, {-0.3f, 0.5f, 0},
       {0, 0, 0.7071068f, 0.7071068f}, {1, 1, 1}},
      {"arm right", 0, 1, {0.3f, 1.5f, 0}, {0, 0, -0.7071068f, 0.7071068f}, {0.3f, 0.5f, 0},
       {0, 0, -0.7071068f, 0.7071068f}, {1, 1, 1}},
  };

  m.meshes.resize(2);
  StrovalMesh& body = m.meshes[0];
  body.layer_count = 2;
  body.maximum_influence = 2;
  add_box(body, {-0.25f, 0, -0.15f}, {0.25f, 1.5f, 0.15f}, 0, 1, {200, 160, 140, 255});
  add_box(body, {-0.15f, 1.5f, -0.15f}, {0.15f, 1.9f, 0.15f}, 1, 2, {220, 180, 160, 255});
  body.material_indices = {0, -1};

  StrovalMesh& sword = m.meshes[1];
  sword.layer_count = 2;
  sword.maximum_influence = 2;
  add_box(sword, {0.3f, 0.4f, -0.02f}, {0.36f, 1.4f, 0.02f}, 4, 4, {180, 180, 200, 255});
  sword.material_indices = {1, -1};

  m.materials = {
      {"hero skin", 0, "textures/hero_skin.png", "textures/hero_skin_n.png", "textures/hero_skin_s.png"},
      {"steel", 0, "textures/steel.png", "", "textures/steel_s.png"},
  };

  // "bulge" widens the belly (the front side's vertices), "squash" lowers the head's top side.
  m.blend_shapes.emplace();
  m.blend_shapes->names = {"bulge", "squash"};
  auto& deltas = m.blend_shapes->deltas.emplace_back(body.positions.size());
  for (std::size_t v = 0; v < 4; ++v) deltas[v] = {{0, {0, 0, 0.08f}}};
  for (std::size_t v = 24 + 16; v < 24 + 20; ++v) deltas[v] = {{1, {0, -0.1f, 0}}};
  return m;
}

}  // namespace

int main(int argc, char** argv) {
  const std::filesystem::path folder = argc > 1 ? argv[1] : "samples";
  std::error_code ignored;
  std::filesystem::create_directories(folder, ignored);
  bool ok = true;
  for (const auto& [name, bytes] : {std::pair{"walk.pravex", build(walk_cycle())},
                                    std::pair{"hero.stroval", build(hero())}}) {
    const auto path = folder / name;
    if (auto written = write_file(path, bytes); !written) {
      std::fprintf(stderr, "%s: %s\n", path.string().c_str(), norvik::io::describe(written.error()).c_str());
      ok = false;
    } else {
      std::printf("%s: %zu bytes\n", path.string().c_str(), bytes.size());
    }
  }
  return ok ? 0 : 1;
}
