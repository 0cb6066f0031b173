#pragma once
// What this program's Vorn files hold: which node stands under which, the names of each node's
// properties and their types. The model and animation writers create their properties from these
// entries, and every reader of Vorn files (ambrel-inspect, the fuzz targets) finds them by them,
// so that none of them knows how a writer happened to lay a node out.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "norvik/vorn/vorn_node.hpp"

namespace norvik::vorn::schema {

// ---- Kinds of property ----------------------------------------------------------------------

// A property of one type.
struct Property {
  std::string_view name;
  VornPropertyType type;
};

// A list of unsigned integers in the narrowest width that holds a count or a largest value the
// writer knows (index_type): bytes up to 255, shorts up to 65,535, 32-bit integers above.
struct IndexList {
  std::string_view name;
};

// One property per number: the prefix, then the number in decimal ("u1", "extra2").
struct Numbered {
  std::string_view prefix;
  VornPropertyType type;
  std::string name(std::size_t number) const {
    std::string text(prefix);
    text += std::to_string(number);
    return text;
  }
  // The number of a property of this kind ("u12" -> 12), or nothing.
  std::optional<std::uint32_t> number(std::string_view name) const noexcept;
};

constexpr VornPropertyType index_type(std::uint64_t largest) noexcept {
  if (largest <= 0xFF) return VornPropertyType::Byte;
  if (largest <= 0xFFFF) return VornPropertyType::Short;
  return VornPropertyType::Integer32;
}
constexpr bool is_index_type(VornPropertyType type) noexcept {
  return type == VornPropertyType::Byte || type == VornPropertyType::Short ||
         type == VornPropertyType::Integer32;
}

// Whether a property named `name` of type `type`, as a reader meets it, is this one.
constexpr bool is(const Property& p, std::string_view name, VornPropertyType type) noexcept {
  return name == p.name && type == p.type;
}
constexpr bool is(const IndexList& p, std::string_view name, VornPropertyType type) noexcept {
  return name == p.name && is_index_type(type);
}

// Creating them on a node.
inline VornProperty& add(VornNode& node, const Property& p) { return node.create_property(p.type, p.name); }
inline VornProperty& add(VornNode& node, const IndexList& p, std::uint64_t largest) {
  return node.create_property(index_type(largest), p.name);
}
inline VornProperty& add(VornNode& node, const Numbered& p, std::size_t number) {
  return node.create_property(p.type, p.name(number));
}

// ---- The tree -------------------------------------------------------------------------------

// The node a node of this identifier stands under (a root stands under nothing: Root itself).
constexpr VornNodeId parent_of(VornNodeId id) noexcept {
  switch (id) {
    case VornNodeId::Root: return VornNodeId::Root;
    case VornNodeId::Model:
    case VornNodeId::Animation: return VornNodeId::Root;
    case VornNodeId::Skeleton:
    case VornNodeId::Material:
    case VornNodeId::Mesh:
    case VornNodeId::BlendShape: return VornNodeId::Model;
    case VornNodeId::Bone: return VornNodeId::Skeleton;
    case VornNodeId::File: return VornNodeId::Material;
    case VornNodeId::Curve:
    case VornNodeId::NotificationTrack:
    case VornNodeId::CurveModeOverride: return VornNodeId::Animation;
  }
  return VornNodeId::Root;
}

// How deep a node of this identifier stands: 0 for the root, 1 for "modl" and "anim", ...
constexpr std::size_t depth_of(VornNodeId id) noexcept {
  std::size_t depth = 0;
  for (; id != VornNodeId::Root; id = parent_of(id)) ++depth;
  return depth;
}

// Whether the node at the end of `path` (the identifiers from its root down to it) is an `id`
// where the schema puts one: under the parents the schema gives, at their depth. The root's own
// identifier is not looked at.
constexpr bool stands_where(std::span<const VornNodeId> path, VornNodeId id) noexcept {
  if (path.size() != depth_of(id) + 1) return false;
  for (std::size_t i = path.size() - 1; i > 0; --i, id = parent_of(id)) {
    if (path[i] != id) return false;
  }
  return true;
}

// "modl": the model. Its children: "skel" (when it has bones), then each "matl", each "mesh" and
// each "blsh".
// "bone", under "skel": one per bone. A position is written only with its rotation.
namespace bone {
inline constexpr Property name{"n", VornPropertyType::String};
inline constexpr Property parent{"p", VornPropertyType::Integer32};  // -1 for none
inline constexpr Property local_position{"lp", VornPropertyType::Vector3};
inline constexpr Property local_rotation{"lr", VornPropertyType::Vector4};
inline constexpr Property world_position{"wp", VornPropertyType::Vector3};
inline constexpr Property world_rotation{"wr", VornPropertyType::Vector4};
inline constexpr Property scale{"s", VornPropertyType::Vector3};
// The name of a bone that has none: this prefix and its index.
inline constexpr Numbered unnamed{"norvik_bone_", VornPropertyType::String};
}  // namespace bone

// "matl", under "modl": its name, its shading, then one slot per texture, each holding the hash
// of that texture's "file" child (the slot is named after the texture's use: "albedo", "ao", ...;
// a use already taken, or none known, makes "extra" and the texture's index).
namespace material {
inline constexpr Property name{"n", VornPropertyType::String};
inline constexpr Property shading{"t", VornPropertyType::String};
inline constexpr std::string_view pbr = "pbr";  // the one shading written
inline constexpr VornPropertyType slot_type = VornPropertyType::Integer64;
inline constexpr Numbered extra{"extra", slot_type};
}  // namespace material

// "file", under "matl": one texture.
namespace file {
inline constexpr Property path{"p", VornPropertyType::String};  // as the source gave it
}  // namespace file

// "mesh", under "modl".
namespace mesh {
inline constexpr Property uv_layers{"ul", VornPropertyType::Byte};
inline constexpr Property maximum_influence{"mi", VornPropertyType::Byte};
inline constexpr Property positions{"vp", VornPropertyType::Vector3};
inline constexpr Property normals{"vn", VornPropertyType::Vector3};
// Each vertex's four colour bytes as one little-endian integer (the bytes in stored order).
inline constexpr Property colours{"vc", VornPropertyType::Integer32};
inline constexpr Numbered uvs{"u", VornPropertyType::Vector2};  // one per layer
inline constexpr IndexList weight_bones{"wb"};  // width by the number of bones
inline constexpr Property weight_values{"wv", VornPropertyType::Float};
// Three vertex indices per triangle, width by the vertex count, in reversed winding: a triangle
// (a, b, c) is stored c, b, a.
inline constexpr IndexList faces{"f"};
// A triangle as stored from one as the source has it, and back again.
template <class Triangle>
constexpr Triangle stored_triangle(const Triangle& t) noexcept {
  return {t[2], t[1], t[0]};
}
inline constexpr Property material{"m", VornPropertyType::Integer64};  // the hash of its "matl"
}  // namespace mesh

// "blsh", under "modl": one morph target of one mesh.
namespace blend_shape {
inline constexpr Property name{"n", VornPropertyType::String};
inline constexpr Property mesh{"b", VornPropertyType::Integer64};  // the hash of its "mesh"
inline constexpr IndexList vertices{"vi"};  // rising; width by the largest of them
inline constexpr Property targets{"vp", VornPropertyType::Vector3};  // each vertex's position
inline constexpr Property target_scale{"ts", VornPropertyType::Float};
}  // namespace blend_shape

// "anim": the animation. Its children: each "curv", then each "ntif", then each "CMOV".
namespace animation {
inline constexpr Property frame_rate{"fr", VornPropertyType::Float};
inline constexpr Property looping{"lo", VornPropertyType::Byte};  // 1 or 0
}  // namespace animation

// A curve's mode, as its "m" (and an override's) holds it.
inline constexpr std::string_view mode_words[] = {"absolute", "additive", "relative"};

// "curv", under "anim": one component of one curve.
namespace curve {
inline constexpr Property target{"nn", VornPropertyType::String};
inline constexpr Property mode{"m", VornPropertyType::String};  // one of mode_words
inline constexpr Property component{"kp", VornPropertyType::String};
inline constexpr IndexList frames{"kb"};  // width by the largest frame
// "kv": one value per key, of the component's type.
inline constexpr std::string_view values = "kv";

// What a curve animates, and its components in order, each named in "kp".
enum class Channel : std::uint8_t { Translation, Rotation, Scale, Visibility, BlendShape };
struct Component {
  std::string_view name;
  Channel channel;
  std::uint8_t index;           // within its channel: x, y, z as 0, 1, 2
  VornPropertyType value_type;  // of "kv"
};
inline constexpr Component components[] = {
    {"tx", Channel::Translation, 0, VornPropertyType::Float},
    {"ty", Channel::Translation, 1, VornPropertyType::Float},
    {"tz", Channel::Translation, 2, VornPropertyType::Float},
    {"rq", Channel::Rotation, 0, VornPropertyType::Vector4},
    {"sx", Channel::Scale, 0, VornPropertyType::Float},
    {"sy", Channel::Scale, 1, VornPropertyType::Float},
    {"sz", Channel::Scale, 2, VornPropertyType::Float},
    {"vb", Channel::Visibility, 0, VornPropertyType::Byte},
    {"bs", Channel::BlendShape, 0, VornPropertyType::Float},
};
// The components of a channel, in order.
std::span<const Component> components_of(Channel channel) noexcept;
// The component named `name`, or nullptr.
const Component* find_component(std::string_view name) noexcept;
}  // namespace curve

// "ntif", under "anim": one notification and the frames it fires at.
namespace notification {
inline constexpr Property name{"n", VornPropertyType::String};
inline constexpr Property frames{"kb", VornPropertyType::Integer32};  // always 32-bit
}  // namespace notification

// "CMOV", under "anim": a curve-mode override of one bone.
namespace mode_override {
inline constexpr Property target{"nn", VornPropertyType::String};
inline constexpr Property mode{"m", VornPropertyType::String};  // one of mode_words
inline constexpr Property translation{"ot", VornPropertyType::Byte};
inline constexpr Property rotation{"or", VornPropertyType::Byte};
inline constexpr Property scale{"os", VornPropertyType::Byte};
}  // namespace mode_override

}  // namespace norvik::vorn::schema
