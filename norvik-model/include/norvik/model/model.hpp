#pragma once
// The in-memory model: skeleton, meshes with packed vertices, blend shapes and materials.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "norvik/io/pod_vector.hpp"
#include "norvik/text/shared_text.hpp"
#include "norvik/model/vertex_buffer.hpp"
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

struct Face {
  std::uint32_t first = 0, second = 0, third = 0;
  friend bool operator==(const Face&, const Face&) = default;
};

// Triangles in source order and winding; indices are not checked against the vertex count.
class FaceBuffer {
 public:
  void push(Face face) { faces_.push_back(face); }
  void reserve(std::size_t count) { faces_.reserve(count); }
  std::size_t len() const noexcept { return faces_.size(); }
  const Face* begin() const noexcept { return faces_.begin(); }
  const Face* end() const noexcept { return faces_.end(); }
  const Face& operator[](std::size_t i) const noexcept { return faces_[i]; }

 private:
  io::PodVector<Face> faces_;
};

struct Mesh {
  VertexBuffer vertices{0, 0, false};
  FaceBuffer faces;
  std::vector<std::int64_t> material_indices;  // one per UV layer; negative for none
};

// One morph target of one mesh.
struct BlendShape {
  text::SharedText name;  // shared by the shapes of one name on different meshes
  io::PodVector<std::uint32_t> vertex_indices;  // vertices of the base mesh it moves
  io::PodVector<Vector3> target_positions;      // absolute positions, one per vertex index
  std::uint32_t base_mesh = 0;                  // index into Model::meshes
  float target_scale = 1.0f;                    // weight at which the target is fully applied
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

struct MaterialTexture {
  std::string file_name;
  TextureUsage usage = TextureUsage::Unknown;
};

struct Material {
  std::string name;
  std::vector<MaterialTexture> textures;
};

struct Model {
  Skeleton skeleton;
  std::vector<Mesh> meshes;
  std::vector<BlendShape> blend_shapes;
  std::vector<Material> materials;

  // Multiplies every distance by `factor` in single precision: vertex positions, blend-shape
  // target positions, and bone local and world positions where present.
  void scale(float factor);
};

}  // namespace norvik::model
