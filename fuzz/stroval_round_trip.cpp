// A Stroval file that the reader accepts, scaled by 1 and turned into a Vorn tree, encodes in
// memory to a file that the Vorn reader accepts (every node length, count and string checked)
// and that encodes back to the same bytes; every bone, material, texture, mesh and blend shape
// is there with lists of the right lengths. A blend shape pointed at a missing mesh is then a
// clean error of the writer.
#include <algorithm>
#include <string>

#include "ambrel/stroval.hpp"
#include "fuzz_support.hpp"
#include "norvik/model/model_file_type_vorn.hpp"
#include "norvik/vorn/vorn_reader.hpp"

namespace {

using namespace norvik;
using vorn::VornNodeId;

std::uint64_t count_of(const vorn::VornNode& node, std::string_view name) {
  for (const auto& property : node.properties) {
    if (property.name() == name) return property.count();
  }
  platform::fatal("a node lacks a property the writer always makes");
}

void check_tree(const vorn::VornFile& file, const model::Model& model) {
  NORVIK_CHECK(file.roots.size() == 1 && file.roots[0].children.size() == 1,
               "the tree is not one root with one model node");
  std::size_t skeletons = 0, materials = 0, meshes = 0, blend_shapes = 0;
  for (const auto& node : file.roots[0].children[0].children) {
    switch (node.identifier) {
      case VornNodeId::Skeleton:
        ++skeletons;
        NORVIK_CHECK(node.children.size() == model.skeleton.bones.size(), "bones are missing");
        break;
      case VornNodeId::Material:
        NORVIK_CHECK(materials < model.materials.size() &&
                         node.children.size() == model.materials[materials].textures.size(),
                     "a material's textures are missing");
        ++materials;
        break;
      case VornNodeId::Mesh: {
        NORVIK_CHECK(meshes < model.meshes.size(), "more meshes than the model has");
        const model::Mesh& mesh = model.meshes[meshes++];
        const std::size_t vertices = mesh.vertices.vertex_count();
        NORVIK_CHECK(count_of(node, "vp") == vertices && count_of(node, "vn") == vertices &&
                         count_of(node, "f") == 3 * mesh.faces.len(),
                     "a mesh's vertices or faces are missing");
        for (std::uint32_t layer = 0; layer < mesh.vertices.uv_layers(); ++layer) {
          NORVIK_CHECK(count_of(node, "u" + std::to_string(layer)) == vertices,
                       "a mesh's texture coordinates are missing");
        }
        break;
      }
      case VornNodeId::BlendShape:
        NORVIK_CHECK(blend_shapes < model.blend_shapes.size() &&
                         count_of(node, "vi") ==
                             model.blend_shapes[blend_shapes].vertex_indices.size() &&
                         count_of(node, "vp") == count_of(node, "vi"),
                     "a blend shape's vertices are missing");
        ++blend_shapes;
        break;
      default: platform::fatal("an unexpected node under the model node");
    }
  }
  NORVIK_CHECK(skeletons == (model.skeleton.bones.empty() ? 0u : 1u) &&
                   materials == model.materials.size() && meshes == model.meshes.size() &&
                   blend_shapes == model.blend_shapes.size(),
               "the written file lacks parts of the model");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  io::MemorySource source(data, size);
  auto model = stroval::read(source);
  if (!model) return 0;
  model->scale(1.0f);
  auto tree = model::model_file_type_vorn::build_tree(*model);
  if (!tree) platform::fatal("the writer refused a model the reader made: " + io::describe(tree.error()));
  const auto encoded = ambrel::fuzz::encode(*tree);
  const auto back = vorn::read_memory(encoded);
  if (!back) platform::fatal("the Vorn reader refused the written file: " + io::describe(back.error()));
  NORVIK_CHECK(std::ranges::equal(ambrel::fuzz::encode(*back), encoded),
               "the written file read back does not encode to the same bytes");
  check_tree(*back, *model);

  if (!model->blend_shapes.empty()) {
    model->blend_shapes.back().base_mesh = static_cast<std::uint32_t>(model->meshes.size());
    const auto refused = model::model_file_type_vorn::build_tree(*model);
    NORVIK_CHECK(!refused && refused.error().kind == io::IoErrorKind::InvalidData,
                 "a blend shape of a missing mesh was not refused as invalid data");
  }
  return 0;
}
