#pragma once
// Blend-shape deltas as the Stroval source stores them, mesh by mesh: for each vertex in order, a
// count (u32), then that many deltas of a blend-shape name index (u32) and an offset (3 × f32).
// The reader walks them to check them and count each shape's vertices; walk_targets walks them
// again for whoever wants the shapes' targets (the writer, the inspector's picture). Neither
// holds them.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>

#include "norvik/io/buffered_reader.hpp"
#include "norvik/io/io_error.hpp"
#include "norvik/model/model.hpp"
#include "norvik/vorn/vectors.hpp"

namespace ambrel::readers {

using norvik::Vector3;
namespace io = norvik::io;

inline constexpr std::uint64_t delta_size = 16;

// A delta that moves no component by as much as the single-precision epsilon changes nothing and
// belongs to no shape. NaN compares false, so a delta with a NaN component moves.
inline bool negligible(const Vector3& d) noexcept {
  constexpr float epsilon = std::numeric_limits<float>::epsilon();
  return std::fabs(d.x) < epsilon && std::fabs(d.y) < epsilon && std::fabs(d.z) < epsilon;
}

// Where a walk stopped on an error of the data: the vertex, and the delta when one was read.
struct DeltaPosition {
  std::uint64_t vertex = 0;
  std::optional<std::uint32_t> delta;
};

// Reads the deltas of `vertex_count` vertices from `in` and calls
// `use(vertex, name_index, offset, at)` for each (`at`: the offset of its first byte), which
// returns an IoStatus whose error ends the walk. On an error of the data, `where` tells the
// vertex and delta it stopped at. A delta count that the data cannot hold fails at once, with
// the error reading it would give.
template <class Use>
io::IoStatus for_each_delta(io::BufferedReader& in, std::uint64_t vertex_count,
                            DeltaPosition& where, Use&& use) {
  for (std::uint64_t v = 0; v < vertex_count; ++v) {
    where = {v, std::nullopt};
    auto count = in.read_le<std::uint32_t>();
    if (!count) [[unlikely]] return std::unexpected(std::move(count.error()));
    // The usual case: all of the vertex's deltas are in the buffer already.
    if (const auto buffered = in.buffered(); *count <= buffered.size() / delta_size) [[likely]] {
      const std::uint64_t first = in.offset();
      const std::byte* bytes = buffered.data();
      for (std::uint32_t d = 0; d < *count; ++d, bytes += delta_size) {
        std::uint32_t index;
        Vector3 offset;
        std::memcpy(&index, bytes, 4);
        std::memcpy(&offset, bytes + 4, 12);
        if (auto status = use(v, index, offset, first + d * delta_size); !status) [[unlikely]] {
          where.delta = d;
          in.consume(static_cast<std::size_t>(d) * delta_size);
          return status;
        }
      }
      in.consume(static_cast<std::size_t>(*count) * delta_size);
      continue;
    }
    if (auto missing = io::short_run(in, *count, delta_size)) [[unlikely]] {
      where.delta = static_cast<std::uint32_t>(missing->entry);
      return std::unexpected(std::move(missing->error));
    }
    for (std::uint32_t d = 0; d < *count; ++d) {
      const std::uint64_t at = in.offset();
      std::byte bytes[delta_size];
      if (auto status = in.read(bytes, sizeof bytes); !status) [[unlikely]] {
        where.delta = d;
        return status;
      }
      std::uint32_t index;
      Vector3 offset;
      std::memcpy(&index, bytes, 4);
      std::memcpy(&offset, bytes + 4, 12);
      if (auto status = use(v, index, offset, at); !status) [[unlikely]] {
        where.delta = d;
        return status;
      }
    }
  }
  return {};
}

// The targets of mesh `mesh`'s blend shapes (Model::blend_targets of a model the Stroval reader
// read): one walk over the mesh's deltas, each that moves something giving its shape, its vertex
// and the vertex's position plus the offset. A delta that names no shape of the mesh, or a source
// cut short, is io::source_changed.
io::IoStatus walk_targets(const norvik::model::Model& model, std::uint32_t mesh,
                          io::ByteSource& source, norvik::model::TargetSink& sink);

}  // namespace ambrel::readers
