#include "norvik/model/model.hpp"

namespace norvik::model {
namespace {

void scale_vector(Vector3& v, float factor) {
  v.x *= factor;
  v.y *= factor;
  v.z *= factor;
}

}  // namespace

void Model::scale(float factor) {
  for (Mesh& mesh : meshes) {
    VertexBuffer& vertices = mesh.vertices;
    const std::size_t count = vertices.vertex_count();
    for (std::size_t v = 0; v < count; ++v) {
      Vector3 position = vertices.position(v);
      scale_vector(position, factor);
      vertices.set_position(v, position);
    }
  }
  for (BlendShape& shape : blend_shapes) {
    for (Vector3& position : shape.target_positions) scale_vector(position, factor);
  }
  for (Bone& bone : skeleton.bones) {
    if (bone.local_position) scale_vector(*bone.local_position, factor);
    if (bone.world_position) scale_vector(*bone.world_position, factor);
  }
}

}  // namespace norvik::model
