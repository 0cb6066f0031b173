/*
 * Fills the two sample structs by hand and returns them by value; turning them into bytes is left
 * to build(). The flags must agree with the lists, because build() leaves out data whose flag is
 * clear. Besides ordinary values the samples hold edge cases: empty lists, repeated frames and
 * faces without vertices.
 */
#include "ambrel/rich_assets.hpp"

namespace asset_builder {

PravexAsset rich_animation() {
  PravexAsset a;
  a.animation_type = 2;
  a.animation_flags = 0x01;
  // 0x47 sets bits 0, 1, 2 and 6: all three key blocks and the notifications.
  a.presence = 0x47;
  a.frame_rate = 24.0f;
  a.frame_count = 40;
  a.bones.resize(3);
  a.bones[0].name = "root";
  a.bones[0].skipped_byte = 0xAB;
  a.bones[0].translation.keys = {{0, {1, 2, 3}}, {39, {4, 5, 6}}};
  a.bones[0].rotation.keys = {{0, {0, 0, 0, 1}}, {20, {0.5f, 0.5f, 0.5f, 0.5f}}};
  a.bones[0].scale.keys = {{0, {1, 1, 1}}};
  a.bones[1].name = "hip";
  a.bones[1].skipped_byte = 0xFF;
  // Frames out of order and one frame twice: build() writes keys in list order and does not sort
  // them.
  a.bones[1].rotation.keys = {{5, {1, 0, 0, 0}}, {3, {0, 1, 0, 0}}, {3, {0, 0, 1, 0}}};
  a.bones[2].name = "kn\xC3\xA9";  // "kné": names are UTF-8
  a.bones[2].translation.keys = {{7, {-1, -2, -3}}};
  a.bones[2].scale.keys = {{1, {2, 2, 2}}, {2, {3, 3, 3}}};
  a.modifiers = {{1, 1}, {2, 2}};
  a.notifications = {{10, "step"}, {20, "land"}, {4, "step"}, {4, "step"}};
  a.blend_shapes.emplace();
  a.blend_shapes->shapes = {
      {"smile", {{0, 0.25f, {1, 2, 3, 4, 5, 6, 7, 8}}, {30, 1.0f, {}}}, {}},
      {"blink", {}, {}},
      {"frown", {{12, -0.5f, {}}}, {}},
  };
  return a;
}

StrovalAsset rich_model() {
  StrovalAsset m;
  m.bone_flags = 0x07;
  m.mesh_flags = 0x06;
  m.bones.resize(3);
  m.bones[0] = {"Root Bone", 0x11, -1, {1, 2, 3}, {0, 0, 0, 1}, {4, 5, 6}, {0, 0.5f, 0, 0.5f}, {1, 1, 1}};
  m.bones[1] = {"spine:1", 0, 0, {7, 8, 9}, {1, 0, 0, 0}, {0, 1, 0}, {0, 1, 0, 0}, {2, 2, 2}};
  // The empty braces replace the struct's identity rotations with whatever Quaternion{} holds.
  m.bones[2] = {"9tail", 0xFF, 1, {}, {}, {}, {}, {0.5f, 0.5f, 0.5f}};

  StrovalMesh& body = m.meshes.emplace_back();
  body.layer_count = 2;
  body.maximum_influence = 2;
  body.positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}};
  // Two layers per vertex: {0, 1} at index 4 is vertex 2, layer 0 (2 * 2 + 0).
  body.uvs = {{0, 0}, {0.5f, 0.5f}, {1, 0}, {0.25f, 0}, {0, 1}, {0, 0.25f}, {1, 1}, {0.75f, 0.75f}};
  body.normals = {{0, 0, 1}, {0, 0, 1}, {0, 0, -1}, {0, 1, 0}};
  body.colors = {{{255, 0, 0, 255}}, {{0, 255, 0, 255}}, {{0, 0, 255, 255}}, {{1, 2, 3, 4}}};
  // Two slots per vertex, adding up to 1 for each vertex; unused slots have weight 0.
  body.weights = {{0, 0.75f}, {1, 0.25f}, {1, 1.0f}, {0, 0.0f},
                  {2, 0.5f},  {0, 0.5f},  {2, 1.0f}, {1, 0.0f}};
  body.faces = {{0, 1, 2}, {2, 1, 3}};
  body.material_indices = {0, -1};

  // Adding a mesh may move the earlier ones in memory, so `body` must not be used from here on.
  StrovalMesh& prop = m.meshes.emplace_back();
  prop.flags = 0xFF;
  prop.maximum_influence = 1;
  prop.positions = {{5, 5, 5}, {6, 5, 5}, {5, 6, 5}};
  prop.normals = {{1, 0, 0}, {1, 0, 0}, {1, 0, 0}};
  prop.colors = {{{9, 9, 9, 9}}, {{8, 8, 8, 8}}, {{7, 7, 7, 7}}};
  prop.weights = {{2, 1.0f}, {2, 1.0f}, {1, 1.0f}};
  prop.faces = {{0, 2, 1}};

  StrovalMesh& empty = m.meshes.emplace_back();  // no vertices, but faces and a material index
  empty.layer_count = 1;
  empty.maximum_influence = 3;
  // With no vertices the indices take one byte, so 252 fits and 256 would throw.
  empty.faces = {{1, 2, 3}, {250, 251, 252}};
  empty.material_indices = {2};

  m.materials = {
      {"skin", 0x01, "skin_d.png", "skin_n.png", "skin_s.png"},
      {"cloth/blue", 0x00, "textures\\cloth.png", "", ""},
      {"default", 0xEE, "", "", ""},
  };

  m.blend_shapes.emplace();
  m.blend_shapes->names = {"smile", "my shape", "blink"};
  // The third mesh needs no list, as it has no vertices.
  m.blend_shapes->deltas = {
      // body: vertex 0 moves in "my shape", vertex 1 in "smile" twice, vertex 3 in both
      {{{1, {0, 0, 1}}}, {{0, {0.5f, 0, 0}}, {0, {0, 0.5f, 0}}}, {}, {{0, {1, 1, 1}}, {1, {0, 0, 1e-8f}}}},
      // prop: vertex 2 moves in "blink"
      {{}, {}, {{2, {0, -1, 0}}}},
  };
  return m;
}

}  // namespace asset_builder
