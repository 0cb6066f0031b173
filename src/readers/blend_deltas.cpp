#include "blend_deltas.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "norvik/io/run.hpp"

namespace ambrel::readers {

using norvik::model::Model;
using norvik::model::ShapeTarget;

// Targets handed to the sink at a time: enough that its call costs nothing per target, few
// enough to stay in the processor's first cache.
constexpr std::size_t targets_per_batch = 256;

io::IoStatus walk_targets(const Model& model, std::uint32_t k, io::ByteSource& source,
                          norvik::model::TargetSink& sink) {
  const norvik::model::Mesh& mesh = model.meshes[k];
  // Name index -> shape + 1 (0: no shape of this mesh), as far as this mesh's name indices go.
  std::uint32_t largest_name = 0;
  bool any = false;
  for (const auto& shape : model.blend_shapes) {
    if (shape.base_mesh != k) continue;
    largest_name = std::max(largest_name, shape.name_index);
    any = true;
  }
  if (!any) return {};
  std::vector<std::uint32_t> shape_of(std::size_t{largest_name} + 1, 0);
  for (std::size_t i = 0; i < model.blend_shapes.size(); ++i) {
    if (model.blend_shapes[i].base_mesh == k) shape_of[model.blend_shapes[i].name_index] = static_cast<std::uint32_t>(i + 1);
  }

  auto changed = [](std::uint64_t at) {
    return std::unexpected(io::source_changed(at, "its blend-shape deltas differ from when it was read"));
  };
  std::array<ShapeTarget, targets_per_batch> batch;
  std::size_t gathered = 0;
  io::BufferedReader in(source, mesh.deltas.offset, io::RunBuffers::piece_bytes);
  io::RunCursor positions(source, mesh.positions);
  DeltaPosition where;
  auto walked = for_each_delta(in, mesh.vertex_count, where,
                               [&](std::uint64_t v, std::uint32_t index, Vector3 offset,
                                   std::uint64_t at) -> io::IoStatus {
    if (negligible(offset)) return {};
    const std::uint32_t shape = index < shape_of.size() ? shape_of[index] : 0;
    if (shape == 0) return changed(at);
    auto entry = positions.entry(v);
    if (!entry) return std::unexpected(std::move(entry.error()));
    Vector3 position;
    std::memcpy(&position, *entry, 12);
    batch[gathered++] = {shape - 1, static_cast<std::uint32_t>(v),
                         {position.x + offset.x, position.y + offset.y, position.z + offset.z}};
    if (gathered == batch.size()) {
      gathered = 0;
      return sink.take(batch);
    }
    return {};
  });
  if (!walked) {
    // A system's error as it is; anything else means the deltas are not what they were.
    if (walked.error().kind == io::IoErrorKind::Os) return walked;
    return changed(in.offset());
  }
  return sink.take(std::span(batch.data(), gathered));
}

}  // namespace ambrel::readers
