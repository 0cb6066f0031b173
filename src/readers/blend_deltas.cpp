#include "blend_deltas.hpp"

#include <algorithm>
#include <array>
#include <vector>

#include "norvik/io/load.hpp"
#include "norvik/io/run.hpp"

namespace ambrel::readers {

using norvik::model::Model;
using norvik::model::ShapeTarget;

namespace {

// Targets handed to the sink at a time: enough that its call costs nothing per target, few
// enough to stay in the processor's first cache.
constexpr std::size_t targets_per_batch = 256;

std::unexpected<io::IoError> changed(std::uint64_t at) {
  return std::unexpected(io::source_changed(at, "its blend-shape deltas differ from when it was read"));
}

// One mesh's walk: its deltas decoded straight from the reader's buffer, whole vertices at a
// time, each that moves something turned into a target and gathered into batches for the sink.
// (Measured with callgrind on bench/run's large model: 70 instructions a target through a
// callback per delta that looked its vertex's position up again for each, 40 with this loop.)
class TargetWalk {
 public:
  TargetWalk(const Model& model, std::uint32_t k, io::ByteSource& source, norvik::model::TargetSink& sink)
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
    auto walked = walk();
    if (!walked) {
      // A system's error as it is; anything else means the deltas are not what they were.
      if (walked.error().kind == io::IoErrorKind::Os) return walked;
      return changed(in_.offset());
    }
    return sink_.take(std::span(batch_.data(), gathered_));
  }

 private:
  io::IoStatus walk() {
    const std::uint64_t vertex_count = mesh_.vertex_count;
    std::uint64_t v = 0;
    while (v < vertex_count) {
      // The vertices whose count and deltas the buffer holds whole: decoded where they lie.
      const std::span<const std::byte> buffered = in_.buffered();
      const std::byte* next = buffered.data();
      const std::byte* const end = next + buffered.size();
      while (v < vertex_count && end - next >= 4) {
        const auto count = io::load_le<std::uint32_t>(next);
        if (count > static_cast<std::size_t>(end - next - 4) / delta_size) break;
        const std::byte* const first = next + 4;
        if (auto status = take_deltas(v, first, count); !status) [[unlikely]] {
          in_.consume(static_cast<std::size_t>(failed_at_ - buffered.data()));
          return status;
        }
        next = first + std::size_t{count} * delta_size;
        ++v;
      }
      in_.consume(static_cast<std::size_t>(next - buffered.data()));
      if (v == vertex_count) break;
      // A vertex that the buffer ends inside (or the data does): read through the reader.
      if (auto status = take_vertex_read(v); !status) return status;
      ++v;
    }
    return {};
  }

  // The `count` deltas of vertex `v` at `first`. On an error, failed_at_ is the delta it met.
  io::IoStatus take_deltas(std::uint64_t v, const std::byte* first, std::uint32_t count) {
    if (count == 0) return {};
    auto entry = positions_.entry(v);
    if (!entry) [[unlikely]] {
      failed_at_ = first;
      return std::unexpected(std::move(entry.error()));
    }
    const float px = io::load_le<float>(*entry), py = io::load_le<float>(*entry + 4),
                pz = io::load_le<float>(*entry + 8);
    // In locals, which the stores into the batch cannot be taken to change.
    const std::uint32_t* const shape_of = shape_of_.data();
    const std::size_t names = shape_of_.size();
    ShapeTarget* const batch = batch_.data();
    std::size_t gathered = gathered_;
    const std::byte* const end = first + std::size_t{count} * delta_size;
    for (const std::byte* delta = first; delta != end; delta += delta_size) {
      // Each component loaded on its own: a Vector3 copied whole would make its way through
      // memory.
      const auto index = io::load_le<std::uint32_t>(delta);
      const Vector3 offset{io::load_le<float>(delta + 4), io::load_le<float>(delta + 8),
                           io::load_le<float>(delta + 12)};
      if (negligible(offset)) continue;
      const std::uint32_t shape = index < names ? shape_of[index] : 0;
      if (shape == 0) [[unlikely]] {
        failed_at_ = delta;
        return changed(0);
      }
      batch[gathered++] = {shape - 1, static_cast<std::uint32_t>(v),
                           {px + offset.x, py + offset.y, pz + offset.z}};
      if (gathered == targets_per_batch) [[unlikely]] {
        gathered = 0;
        if (auto status = sink_.take(batch_); !status) {
          failed_at_ = delta;
          return status;
        }
      }
    }
    gathered_ = gathered;
    return {};
  }

  // Vertex `v` read through the reader, its deltas a piece at a time.
  io::IoStatus take_vertex_read(std::uint64_t v) {
    auto count = in_.read_le<std::uint32_t>();
    if (!count) return std::unexpected(std::move(count.error()));
    // A count that the data cannot hold fails before anything is read for it.
    if (auto missing = io::short_run(in_, *count, delta_size)) return std::unexpected(std::move(missing->error));
    for (std::uint32_t d = 0; d < *count; ++d) {
      std::byte bytes[delta_size];
      if (auto status = in_.read(bytes, sizeof bytes); !status) return status;
      if (auto status = take_deltas(v, bytes, 1); !status) return status;
    }
    return {};
  }

  const norvik::model::Mesh& mesh_;
  norvik::model::TargetSink& sink_;
  io::BufferedReader in_;
  io::RunCursor positions_;
  std::vector<std::uint32_t> shape_of_;
  std::array<ShapeTarget, targets_per_batch> batch_;
  std::size_t gathered_ = 0;
  const std::byte* failed_at_ = nullptr;
};

}  // namespace

io::IoStatus walk_targets(const Model& model, std::uint32_t k, io::ByteSource& source,
                          norvik::model::TargetSink& sink) {
  const bool any = std::any_of(model.blend_shapes.begin(), model.blend_shapes.end(),
                               [k](const auto& shape) { return shape.base_mesh == k; });
  if (!any) return {};
  return TargetWalk(model, k, source, sink).run();
}

}  // namespace ambrel::readers
