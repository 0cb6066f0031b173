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
  position_factors.push_back(factor);
  for (Bone& bone : skeleton.bones) {
    if (bone.local_position) scale_vector(*bone.local_position, factor);
    if (bone.world_position) scale_vector(*bone.world_position, factor);
  }
}

}  // namespace norvik::model
