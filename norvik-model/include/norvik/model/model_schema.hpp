#pragma once
// What a model's Vorn file holds: which node stands under which, the names of each node's
// properties and their types. The model writer creates its properties from these entries, and
// every reader of model files (ambrel-inspect, the fuzz targets) finds them by them, so that none
// of them knows how the writer happened to lay a node out.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "norvik/vorn/schema_kinds.hpp"
#include "norvik/vorn/vorn_node.hpp"

namespace norvik::model::schema {

using vorn::VornNodeId;
using vorn::VornPropertyType;
using vorn::schema::IndexList;
using vorn::schema::Numbered;
using vorn::schema::Property;

// The node a model node of this identifier stands under; VornNodeId::Root for the model node
// and for identifiers that are not a model's.
constexpr VornNodeId parent_of(VornNodeId id) noexcept {
  switch (id) {
    case VornNodeId::Skeleton:
    case VornNodeId::Material:
    case VornNodeId::Mesh:
    case VornNodeId::BlendShape: return VornNodeId::Model;
    case VornNodeId::Bone: return VornNodeId::Skeleton;
    case VornNodeId::File: return VornNodeId::Material;
    default: return VornNodeId::Root;
  }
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

}  // namespace norvik::model::schema
