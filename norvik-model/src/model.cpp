/*
 * Looks up texture names and mesh materials, and scales bones in step with the arrays left in the
 * source.
 */
#include "norvik/model/model.hpp"

#include <cstddef>
#include <iterator>

#include "norvik/platform/fatal.hpp"

namespace norvik::model {
namespace {

void scale_vector(Vector3& v, float factor) {
  v.x *= factor;
  v.y *= factor;
  v.z *= factor;
}

constexpr bool usage_names_in_order() {
  for (std::size_t i = 0; i < std::size(texture_usage_names); ++i) {
    if (static_cast<std::size_t>(texture_usage_names[i].usage) != i) return false;
  }
  return true;
}
// name_of indexes by enumerator value, so order and length both matter: Cavity is 9, hence 10
// entries. A new last enumerator must replace Cavity here.
static_assert(usage_names_in_order() &&
              std::size(texture_usage_names) == static_cast<std::size_t>(TextureUsage::Cavity) + 1);

}  // namespace

const TextureUsageName& name_of(TextureUsage usage) {
  const auto index = static_cast<std::size_t>(usage);
  NORVIK_CHECK(index < std::size(texture_usage_names), "texture usage out of range");
  return texture_usage_names[index];
}

std::optional<std::uint64_t> used_material(const Mesh& mesh) {
  // The empty test must come first: front() on an empty vector is undefined.
  if (mesh.material_indices.empty() || mesh.material_indices.front() < 0) return std::nullopt;
  return static_cast<std::uint64_t>(mesh.material_indices.front());
}

void Model::scale(float factor) {
  // Kept separate, not folded into one product, so vertices later round after each factor as bones
  // do here.
  position_factors.push_back(factor);
  for (Bone& bone : skeleton.bones) {
    if (bone.local_position) scale_vector(*bone.local_position, factor);
    if (bone.world_position) scale_vector(*bone.world_position, factor);
  }
}

}  // namespace norvik::model
