#pragma once
// The model: skeleton, meshes, blend shapes and materials. Small items (bones, materials, names)
// are values; the large arrays (vertex attributes, weights, faces, blend-shape deltas) stay in
// the source file, described by where they lie (io::Run), and are read in pieces when written.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "norvik/io/byte_source.hpp"
#include "norvik/io/io_error.hpp"
#include "norvik/io/run.hpp"
#include "norvik/model/blend_deltas.hpp"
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

// One mesh. Each array is recorded whole where it lies in the source (offset, count, stride,
// width), one run per array, so that the writer and the inspector take it as it is; an optional
// array is absent as std::nullopt; a new mesh's arrays are empty ones of the narrowest shape. Indices (weight bones, faces, materials) are not checked
// against their lists.
struct Mesh {
  std::uint32_t vertex_count = 0;
  std::uint32_t face_count = 0;
  std::uint32_t maximum_influence = 0;  // weights per vertex

  io::Run positions{0, 0, 12, 12};   // vertex_count entries: x, y, z (3 × f32)
  std::optional<io::Run> normals;    // vertex_count entries: x, y, z (3 × f32); absent: all zero
  std::optional<io::Run> colours;    // vertex_count entries: 4 bytes, in stored order
  std::vector<io::Run> uvs;          // one per layer, vertex_count entries: u, v (2 × f32)
  // vertex_count × maximum_influence entries each, vertex by vertex: the bone of each weight (an
  // unsigned integer of weight_bones.width bytes, 1, 2 or 4, of which only the low 16 bits count)
  // and its value (f32).
  io::Run weight_bones{0, 0, 1, 1};
  io::Run weight_values{0, 0, 4, 4};
  // face_count entries: three vertex indices, unsigned integers of faces.width / 3 bytes each (1,
  // 2 or 4), in the source's order and winding.
  io::Run faces{0, 0, 3, 3};
  std::vector<std::int64_t> material_indices;  // one per UV layer; negative for none

  // The mesh's blend-shape deltas where they lie (blend_deltas.hpp), read only through
  // walk_targets.
  io::Run deltas;

  std::uint32_t uv_layers() const noexcept { return static_cast<std::uint32_t>(uvs.size()); }
  std::uint32_t face_index_width() const noexcept { return faces.width / 3; }
};

// One morph target of one mesh: vertices of its base mesh, each with the position it takes when
// the shape is fully applied (found by walk_targets).
struct BlendShape {
  text::SharedText name;        // shared by the shapes of one name on different meshes
  std::uint32_t base_mesh = 0;  // index into Model::meshes
  float target_scale = 1.0f;    // weight at which the target is fully applied
  std::uint64_t vertex_count = 0;    // its vertices (a vertex once for each target naming it)
  std::uint32_t largest_vertex = 0;  // the largest of them
  std::uint32_t name_index = 0;      // the name index its mesh's delta records give it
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

// Checks what the writer relies on and a model made otherwise than by a reader may break: every
// blend shape's base mesh exists, every index list is 1, 2 or 4 bytes wide, a mesh's layer and
// influence counts fit the byte the file gives each. Fails with invalid data naming the item.
io::IoStatus validate(const Model& model);

}  // namespace norvik::model
