#include "norvik/model/blend_deltas.hpp"

#include <algorithm>
#include <array>
#include <vector>

#include "norvik/io/run.hpp"
#include "norvik/model/model.hpp"

namespace norvik::model {
namespace {

// Targets handed to the sink at a time: enough that its call costs nothing per target, few
// enough to stay in the processor's first cache.
constexpr std::size_t targets_per_batch = 256;

std::unexpected<io::IoError> changed(std::uint64_t at) {
  return std::unexpected(deltas_changed(at));
}

// One mesh's walk: each record that moves something turned into a target, gathered into batches
// for the sink.
class TargetWalk {
 public:
  TargetWalk(const Model& model, std::uint32_t k, io::ByteSource& source, TargetSink& sink)
      : mesh_(model.meshes[k]), sink_(sink), in_(source, mesh_.deltas.offset, io::RunBuffers::piece_bytes),
        positions_(source, mesh_.positions) {
    // Name index -> shape + 1 (0: no shape of this mesh), as far as this mesh's name indices go.
    std::uint32_t largest_name = 0;
    for (const auto& shape : model.blend_shapes) {
      if (shape.base_mesh == k) largest_name = std::max(largest_name, shape.name_index);
    }
    shape_of_.assign(std::size_t{largest_name} + 1, 0);
    for (std::size_t i = 0; i < model.blend_shapes.size(); ++i) {
      if (model.blend_shapes[i].base_mesh == k) {
        shape_of_[model.blend_shapes[i].name_index] = static_cast<std::uint32_t>(i + 1);
      }
    }
  }

  io::IoStatus run() {
    blend_deltas::Position where;
    auto walked = blend_deltas::for_each_vertex(
        in_, mesh_.vertex_count, where,
        [this](std::uint64_t v, const std::byte* records, std::uint32_t count, std::uint32_t, std::uint64_t at) {
          return take(v, records, count, at);
        });
    if (!walked) {
      // A system's error as it is; anything else means the deltas are not what they were.
      if (walked.error().kind == io::IoErrorKind::Os) return walked;
      return changed(walked.error().offset.value_or(in_.offset()));
    }
    return sink_.take(std::span(batch_.data(), gathered_));
  }

 private:
  // `count` records of vertex `v` at `records`, the first at byte `at` of the source.
  io::IoStatus take(std::uint64_t v, const std::byte* records, std::uint32_t count, std::uint64_t at) {
    auto entry = positions_.entry(v);
    if (!entry) [[unlikely]] return std::unexpected(std::move(entry.error()));
    const float px = io::load_le<float>(*entry), py = io::load_le<float>(*entry + 4),
                pz = io::load_le<float>(*entry + 8);
    // In locals, which the stores into the batch cannot be taken to change.
    const std::uint32_t* const shape_of = shape_of_.data();
    const std::size_t names = shape_of_.size();
    ShapeTarget* const batch = batch_.data();
    std::size_t gathered = gathered_;
    for (std::uint32_t r = 0; r < count; ++r) {
      const blend_deltas::Record record = blend_deltas::decode(records + r * blend_deltas::record_bytes);
      if (blend_deltas::negligible(record.offset)) continue;
      const std::uint32_t shape = record.name_index < names ? shape_of[record.name_index] : 0;
      if (shape == 0) [[unlikely]] return changed(at + r * blend_deltas::record_bytes);
      batch[gathered++] = {shape - 1, static_cast<std::uint32_t>(v),
                           {px + record.offset.x, py + record.offset.y, pz + record.offset.z}};
      if (gathered == targets_per_batch) [[unlikely]] {
        gathered = 0;
        if (auto status = sink_.take(batch_); !status) return status;
      }
    }
    gathered_ = gathered;
    return {};
  }

  const Mesh& mesh_;
  TargetSink& sink_;
  io::BufferedReader in_;
  io::RunCursor positions_;
  std::vector<std::uint32_t> shape_of_;
  std::array<ShapeTarget, targets_per_batch> batch_;
  std::size_t gathered_ = 0;
};

}  // namespace

io::IoStatus walk_targets(const Model& model, std::uint32_t mesh, io::ByteSource& source, TargetSink& sink) {
  const bool any = std::any_of(model.blend_shapes.begin(), model.blend_shapes.end(),
                               [mesh](const BlendShape& shape) { return shape.base_mesh == mesh; });
  if (!any) return {};
  return TargetWalk(model, mesh, source, sink).run();
}

io::IoError deltas_changed(std::uint64_t at) {
  return io::source_changed(at, "its blend-shape deltas differ from when it was read");
}

}  // namespace norvik::model
