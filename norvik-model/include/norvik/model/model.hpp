#pragma once
// The model: skeleton, meshes, blend shapes and materials. Small items (bones, materials, names)
// are values; the large arrays (vertex attributes, weights, faces, blend-shape deltas) stay in
// the source file, described by where they lie (io::Run), and are read in pieces when written.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "norvik/io/run.hpp"
#include "norvik/text/shared_text.hpp"
#include "norvik/vorn/vectors.hpp"

namespace norvik::model {

struct Bone {
  std::optional<std::string> name;  // the writer generates one when absent
  std::int32_t parent = -1;         // index into Skeleton::bones; -1 for none; not checked
  std::optional<Vector3> local_position;
  std::optional<Quaternion> local_rotation;
  std::optional<Vector3> world_position;
  std::optional<Quaternion> world_rotation;
  std::optional<Vector3> scale;
};

struct Skeleton {
  std::vector<Bone> bones;
};

// One mesh. Its arrays, where they lie in the source (io::Run); an array of no entries may be
// left as it is. Indices (weight bones, faces, materials) are not checked against their lists.
struct Mesh {
  std::uint32_t vertex_count = 0;
  std::uint32_t face_count = 0;
  std::uint32_t uv_layers = 0;          // texture-coordinate pairs per vertex
  std::uint32_t maximum_influence = 0;  // weights per vertex
  bool colors = false;                  // each vertex has a colour

  io::Run positions;                 // per vertex: x, y, z (3 × f32)
  std::optional<io::Run> normals;    // per vertex: x, y, z (3 × f32); absent: every normal zero
  io::Run uvs;                       // per vertex: uv_layers × (u, v) (2 × f32 each)
  io::Run colours;                   // per vertex: 4 bytes, in stored order
  io::Run weights;                   // per vertex and slot: a bone index, then its value (f32)
  std::uint32_t weight_bone_width = 1;  // bytes of a weight's bone index (1, 2 or 4; only the
                                        // low 16 bits of a 4-byte index count)
  io::Run faces;                     // per face: three vertex indices, in source order and winding
  std::uint32_t face_index_width = 1;   // bytes of a face's vertex index (1, 2 or 4)
  std::vector<std::int64_t> material_indices;  // one per UV layer; negative for none

  // The mesh's blend-shape deltas as the source stores them (see blend_deltas.hpp): `offset`
  // their first byte, `count` their bytes (stride and width 1). Empty without a blend-shape block.
  io::Run deltas;
};

// One morph target of one mesh: the deltas of its base mesh that name it and move something
// (see blend_deltas.hpp), each giving a vertex and its target position (position + offset).
struct BlendShape {
  text::SharedText name;        // shared by the shapes of one name on different meshes
  std::uint32_t base_mesh = 0;  // index into Model::meshes
  float target_scale = 1.0f;    // weight at which the target is fully applied
  std::uint32_t name_index = 0;     // the index its deltas carry
  std::uint64_t vertex_count = 0;   // its vertices (a vertex once for each delta naming it)
  std::uint32_t largest_vertex = 0; // the largest of them
};

enum class TextureUsage : std::uint8_t {
  Unknown,
  Albedo,
  Diffuse,
  Specular,
  Normal,
  Emissive,
  Gloss,
  Roughness,
  AmbientOcclusion,
  Cavity,
};

// The names of each usage, in the order of the enumeration: the material slot a Vorn model gives
// its texture ("albedo", "ao", ...; Unknown has none, its texture goes in "extra" and its index)
// and the words a report shows ("ambient occlusion").
struct TextureUsageName {
  TextureUsage usage;
  std::string_view slot;
  std::string_view words;
};
inline constexpr TextureUsageName texture_usage_names[] = {
    {TextureUsage::Unknown, "", "unknown"},
    {TextureUsage::Albedo, "albedo", "albedo"},
    {TextureUsage::Diffuse, "diffuse", "diffuse"},
    {TextureUsage::Specular, "specular", "specular"},
    {TextureUsage::Normal, "normal", "normal"},
    {TextureUsage::Emissive, "emissive", "emissive"},
    {TextureUsage::Gloss, "gloss", "gloss"},
    {TextureUsage::Roughness, "roughness", "roughness"},
    {TextureUsage::AmbientOcclusion, "ao", "ambient occlusion"},
    {TextureUsage::Cavity, "cavity", "cavity"},
};
// The entry of `usage`; a value outside the enumeration is an internal error.
const TextureUsageName& name_of(TextureUsage usage);

struct MaterialTexture {
  std::string file_name;
  TextureUsage usage = TextureUsage::Unknown;
};

struct Material {
  std::string name;
  std::vector<MaterialTexture> textures;
};

// The material a mesh is given: its first material index (there is one per UV layer; the others
// are not used), when that is not negative. It may name no material of the model.
std::optional<std::uint64_t> used_material(const Mesh& mesh);

struct Model {
  Skeleton skeleton;
  std::vector<Mesh> meshes;
  std::vector<BlendShape> blend_shapes;
  std::vector<Material> materials;
  // The factors of every scale() so far, in order: vertex positions and blend-shape targets are
  // multiplied by each, in single precision, when they are written.
  std::vector<float> position_factors;

  // Multiplies every distance by `factor` in single precision: bone local and world positions
  // where present at once, vertex positions and blend-shape targets as they are written.
  void scale(float factor);
};

}  // namespace norvik::model
