#pragma once
// Writes Pravex animations and Stroval models from plain structs, for tests, fuzz seeds,
// benchmarks and the bundled samples. It only writes: every file it makes comes from a struct.
//
// Variable widths follow the formats' rule (a count or maximum up to 255: one byte, up to
// 65,535: two bytes, otherwise four), decided by the counts that the file's header declares.
// A value that does not fit its width throws std::out_of_range, so a test cannot build a
// different file than it meant to. Names are written byte for byte followed by a 0 byte and are
// not checked: a test that needs invalid UTF-8 in some name puts it there.
//
// Broken output: every `declared_...` count, when set, is written instead of the real number
// of entries (hostile or inconsistent counts); `Damage` cuts the file or appends bytes; the
// blend-shape block's `marker` can be set to other bytes (an unrecognised tail).
#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "norvik/io/io_error.hpp"
#include "norvik/vorn/vectors.hpp"

namespace asset_builder {

using norvik::Quaternion;
using norvik::Vector2;
using norvik::Vector3;

inline constexpr std::array<char, 8> blend_shape_marker{'D', 'r', 'a', 'v', 'o', 'l', 'n', '\n'};

// Applied to the finished bytes, in this order.
struct Damage {
  std::vector<std::byte> trailing;         // appended after everything else
  std::optional<std::size_t> truncate_at;  // then only the first k bytes are kept
};

// ---- Pravex -----------------------------------------------------------------------------

template <class V>
struct Key {
  std::uint32_t frame = 0;
  V value{};
};

template <class V>
struct KeyBlock {
  std::vector<Key<V>> keys;
  std::optional<std::uint32_t> declared_count;
};

struct PravexBone {
  std::string name;
  std::uint8_t skipped_byte = 0;  // the byte before the key blocks, not interpreted
  // Each block is written when the header's presence flags announce it (then possibly empty).
  KeyBlock<Vector3> translation;
  KeyBlock<Quaternion> rotation;
  KeyBlock<Vector3> scale;
};

struct PravexModifier {
  std::uint32_t bone = 0;  // written in the bone index width
  std::uint8_t type = 0;
};

struct PravexNotification {
  std::uint32_t frame = 0;
  std::string name;
};

struct BlendWeightKey {
  std::uint32_t frame = 0;
  float weight = 0;
  std::array<std::uint8_t, 8> ignored{};  // the 8 bytes after the weight
};

struct PravexBlendShape {
  std::string name;
  std::vector<BlendWeightKey> keys;
  std::optional<std::uint32_t> declared_key_count;
};

struct PravexBlendBlock {
  std::array<char, 8> marker = blend_shape_marker;
  std::vector<PravexBlendShape> shapes;
  std::optional<std::uint64_t> declared_name_count;
};

struct PravexAsset {
  std::array<std::uint8_t, 10> identification{'P', 'R', 'A', 'V', 'E', 'X', '0', '0', '0', '1'};
  std::uint8_t animation_type = 0;
  std::uint8_t animation_flags = 0;    // bit 0: loops
  std::uint8_t presence = 0x07;        // bits 0-2: translation, rotation, scale; bit 6: notifications
  std::array<std::uint8_t, 3> reserved_13{};
  float frame_rate = 30.0f;
  std::uint32_t frame_count = 0;       // decides the frame width; frames are not checked against it
  std::array<std::uint8_t, 3> reserved_29{};
  std::optional<std::uint32_t> declared_bone_count;  // decides the bone index width too
  std::optional<std::uint8_t> declared_modifier_count;
  std::optional<std::uint32_t> declared_notification_count;  // written even without bit 6
  std::vector<PravexBone> bones;
  std::vector<PravexModifier> modifiers;          // at most 255
  std::vector<PravexNotification> notifications;  // written only when presence bit 6 is set
  std::optional<PravexBlendBlock> blend_shapes;   // the optional block at the end
  Damage damage;
};

std::vector<std::byte> build(const PravexAsset& asset);

// ---- Stroval ----------------------------------------------------------------------------

struct StrovalBone {
  std::string name;
  std::uint8_t flags = 0;  // not interpreted
  std::int32_t parent = -1;
  // Written when the header's bone data flags announce them (bits 0, 1, 2).
  Vector3 world_position{};
  Quaternion world_rotation{0, 0, 0, 1};
  Vector3 local_position{};
  Quaternion local_rotation{0, 0, 0, 1};
  Vector3 scale{1, 1, 1};
};

struct StrovalWeight {
  std::uint32_t bone = 0;  // written in the width the header's bone count decides
  float value = 0;
};

using Color = std::array<std::uint8_t, 4>;

// Per-vertex lists are indexed by vertex (and layer or slot); entries that are missing are
// written as zeros, so a test fills only what it looks at.
struct StrovalMesh {
  std::uint8_t flags = 0;  // not interpreted
  std::uint8_t layer_count = 0;
  std::uint8_t maximum_influence = 0;
  std::optional<std::uint32_t> declared_vertex_count;  // decides the face index width too
  std::optional<std::uint32_t> declared_face_count;
  std::vector<Vector3> positions;                     // one per vertex: the vertex count
  std::vector<Vector2> uvs;                           // vertex v, layer l at v * layer_count + l
  std::vector<Vector3> normals;                       // written with mesh data flag bit 1
  std::vector<Color> colors;                          // written with mesh data flag bit 2
  std::vector<StrovalWeight> weights;                 // vertex v, slot s at v * maximum_influence + s
  std::vector<std::array<std::uint32_t, 3>> faces;
  std::vector<std::int32_t> material_indices;         // layer_count entries; missing ones are -1
};

struct StrovalMaterial {
  std::string name;
  std::uint8_t flags = 0;  // not interpreted
  std::string diffuse_map;
  std::string normal_map;
  std::string specular_map;
};

struct StrovalDelta {
  std::uint32_t shape = 0;  // index into the block's names
  Vector3 offset{};
};

struct StrovalBlendBlock {
  std::array<char, 8> marker = blend_shape_marker;
  std::vector<std::string> names;
  std::optional<std::uint64_t> declared_name_count;
  // deltas[mesh][vertex]: written for every vertex of every mesh, missing lists as count 0.
  std::vector<std::vector<std::vector<StrovalDelta>>> deltas;
};

struct StrovalAsset {
  std::array<char, 7> magic{'S', 't', 'r', 'o', 'v', 'a', 'l'};
  std::uint16_t version = 1;
  std::uint16_t header_size = 29;
  std::uint8_t data_flags = 0;
  std::uint8_t bone_flags = 0;  // bit 0: world transforms, bit 1: local transforms, bit 2: scales
  std::uint8_t mesh_flags = 0;  // bit 1: normals, bit 2: colours
  std::array<std::uint8_t, 3> reserved{};
  std::optional<std::uint32_t> declared_bone_count;  // decides the weight bone index width too
  std::optional<std::uint32_t> declared_mesh_count;
  std::optional<std::uint32_t> declared_material_count;
  std::vector<StrovalBone> bones;
  std::vector<StrovalMesh> meshes;
  std::vector<StrovalMaterial> materials;
  std::optional<StrovalBlendBlock> blend_shapes;  // the optional block at the end
  Damage damage;
};

std::vector<std::byte> build(const StrovalAsset& asset);

// Writes `bytes` to `path`, replacing an existing file only once every byte is written.
norvik::io::IoStatus write_file(const std::filesystem::path& path, std::span<const std::byte> bytes);

}  // namespace asset_builder
