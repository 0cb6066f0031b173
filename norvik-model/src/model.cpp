/*
 * Gives a model its texture-usage lookup, its choice of material per mesh, its check before
 * writing and its scaling. build_tree runs validate before it makes any node, and the writing code
 * then relies on the result without testing again. Scaling changes the bones at once but only
 * records the factor for vertex data, which stays in the source until it is written.
 */
#include "norvik/model/model.hpp"

#include <cstddef>
#include <iterator>
#include <string>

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
// name_of indexes the table by the enumeration's value, so a row out of order stops the build.
// Cavity must stay the last enumerator, as the size is measured by it.
static_assert(usage_names_in_order() &&
              std::size(texture_usage_names) == static_cast<std::size_t>(TextureUsage::Cavity) + 1);

}  // namespace

const TextureUsageName& name_of(TextureUsage usage) {
  const auto index = static_cast<std::size_t>(usage);
  NORVIK_CHECK(index < std::size(texture_usage_names), "texture usage out of range");
  return texture_usage_names[index];
}

std::optional<std::uint64_t> used_material(const Mesh& mesh) {
  if (mesh.material_indices.empty() || mesh.material_indices.front() < 0) return std::nullopt;
  return static_cast<std::uint64_t>(mesh.material_indices.front());
}

io::IoStatus validate(const Model& model) {
  auto invalid = [](std::string message, std::string_view item, std::size_t index) {
    io::IoError error = io::invalid_data(std::move(message));
    error.within(std::string(item) + ' ' + std::to_string(index));
    return std::unexpected(std::move(error));
  };
  for (std::size_t m = 0; m < model.meshes.size(); ++m) {
    const Mesh& mesh = model.meshes[m];
    // add_mesh narrows both counts to one byte, where 256 would become 0.
    if (mesh.uvs.size() > 0xFF) return invalid(std::to_string(mesh.uvs.size()) + " UV layers, more than 255", "mesh", m);
    if (mesh.maximum_influence > 0xFF) {
      return invalid(std::to_string(mesh.maximum_influence) + " weights per vertex, more than 255", "mesh", m);
    }
    const std::uint32_t face_index = mesh.faces.width / 3;
    // Widths 3, 6 and 12 pass. A width of 4 also divides to 1, so only the remainder rejects it.
    if (mesh.faces.width % 3 != 0 || (face_index != 1 && face_index != 2 && face_index != 4)) {
      return invalid("face indices of " + std::to_string(mesh.faces.width) + " bytes a face", "mesh", m);
    }
    const std::uint32_t bone = mesh.weight_bones.width;
    if (bone != 1 && bone != 2 && bone != 4) {
      return invalid("weight bones of " + std::to_string(bone) + " bytes each", "mesh", m);
    }
  }
  for (std::size_t i = 0; i < model.blend_shapes.size(); ++i) {
    const BlendShape& shape = model.blend_shapes[i];
    // build_tree and place_blend_shapes index by base_mesh unchecked.
    if (shape.base_mesh >= model.meshes.size()) {
      return invalid("blend shape \"" + shape.name.str() + "\" deforms mesh " + std::to_string(shape.base_mesh) +
                         ", but the model has " + std::to_string(model.meshes.size()) + " meshes",
                     "blend shape", i);
    }
  }
  return {};
}

void Model::scale(float factor) {
  // Kept apart, not merged into one product, which could round differently from the bones'
  // step-by-step multiplication.
  position_factors.push_back(factor);
  for (Bone& bone : skeleton.bones) {
    if (bone.local_position) scale_vector(*bone.local_position, factor);
    if (bone.world_position) scale_vector(*bone.world_position, factor);
  }
}

}  // namespace norvik::model
