// The Stroval reader on arbitrary bytes: it must refuse or accept, never crash, and the size of
// its read buffer must not change the outcome: the same error, or the same model with its
// arrays found at the same places.
#include "ambrel/stroval.hpp"
#include "fuzz_support.hpp"

namespace {

using namespace norvik;

bool same_mesh(const model::Mesh& a, const model::Mesh& b) {
  return a.vertex_count == b.vertex_count && a.face_count == b.face_count &&
         a.maximum_influence == b.maximum_influence && a.positions == b.positions &&
         a.normals == b.normals && a.colours == b.colours && a.uvs == b.uvs &&
         a.weight_bones == b.weight_bones && a.weight_values == b.weight_values &&
         a.faces == b.faces && a.material_indices == b.material_indices && a.deltas == b.deltas;
}

bool same_shape(const model::BlendShape& a, const model::BlendShape& b) {
  return a.name == b.name && a.base_mesh == b.base_mesh && a.target_scale == b.target_scale &&
         a.name_index == b.name_index && a.vertex_count == b.vertex_count &&
         a.largest_vertex == b.largest_vertex;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  io::MemorySource whole(data, size);
  io::MemorySource bytewise(data, size);
  const auto a = stroval::read(whole);
  const auto b = stroval::read(bytewise, 3);
  if (!ambrel::fuzz::same_outcome(a, b)) return 0;
  NORVIK_CHECK(a->skeleton.bones.size() == b->skeleton.bones.size() &&
                   a->meshes.size() == b->meshes.size() &&
                   a->blend_shapes.size() == b->blend_shapes.size() &&
                   a->materials.size() == b->materials.size(),
               "the buffer size changed the model");
  for (std::size_t i = 0; i < a->meshes.size(); ++i) {
    NORVIK_CHECK(same_mesh(a->meshes[i], b->meshes[i]), "the buffer size changed a mesh");
  }
  for (std::size_t i = 0; i < a->blend_shapes.size(); ++i) {
    NORVIK_CHECK(same_shape(a->blend_shapes[i], b->blend_shapes[i]), "the buffer size changed a blend shape");
  }
  return 0;
}
