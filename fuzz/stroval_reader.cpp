// The Stroval reader on arbitrary bytes: it must refuse or accept, never crash, and the size of
// its read buffer must not change the outcome.
#include "ambrel/stroval.hpp"
#include "fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace norvik;
  io::MemorySource whole(data, size);
  io::MemorySource bytewise(data, size);
  const auto a = stroval::read(whole);
  const auto b = stroval::read(bytewise, 3);
  NORVIK_CHECK(a.has_value() == b.has_value(), "the buffer size changed the outcome");
  if (!a) {
    NORVIK_CHECK(a.error().kind == b.error().kind && a.error().offset == b.error().offset &&
                     a.error().context == b.error().context,
                 "the buffer size changed the error");
    return 0;
  }
  NORVIK_CHECK(a->skeleton.bones.size() == b->skeleton.bones.size() &&
                   a->meshes.size() == b->meshes.size() &&
                   a->blend_shapes.size() == b->blend_shapes.size() &&
                   a->materials.size() == b->materials.size(),
               "the buffer size changed the model");
  for (std::size_t i = 0; i < a->meshes.size(); ++i) {
    NORVIK_CHECK(a->meshes[i].vertices.data() == b->meshes[i].vertices.data() &&
                     a->meshes[i].faces.len() == b->meshes[i].faces.len() &&
                     a->meshes[i].material_indices == b->meshes[i].material_indices,
                 "the buffer size changed a mesh");
  }
  for (std::size_t i = 0; i < a->blend_shapes.size(); ++i) {
    NORVIK_CHECK(a->blend_shapes[i].name == b->blend_shapes[i].name &&
                     a->blend_shapes[i].vertex_indices == b->blend_shapes[i].vertex_indices &&
                     a->blend_shapes[i].target_positions == b->blend_shapes[i].target_positions,
                 "the buffer size changed a blend shape");
  }
  return 0;
}
