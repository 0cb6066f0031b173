#pragma once
// Blend-shape deltas as a model's source stores them, mesh by mesh (Mesh::deltas): for each vertex
// in order, a record count (u32), then that many records of a blend-shape name index (u32) and
// an offset (3 × f32). One walk decodes them, for the reader that checks and counts them and for
// whoever wants the shapes' targets (the writer, the inspector's picture); nothing holds them.
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>

#include "norvik/io/buffered_reader.hpp"
#include "norvik/io/byte_source.hpp"
#include "norvik/io/io_error.hpp"
#include "norvik/io/load.hpp"
#include "norvik/vorn/vectors.hpp"

namespace norvik::model {

struct Model;

namespace blend_deltas {

inline constexpr std::uint64_t record_bytes = 16;

struct Record {
  std::uint32_t name_index;
  Vector3 offset;
};
// The record at `bytes` (record_bytes of them), each field loaded on its own.
inline Record decode(const std::byte* bytes) noexcept {
  return {io::load_le<std::uint32_t>(bytes),
          {io::load_le<float>(bytes + 4), io::load_le<float>(bytes + 8), io::load_le<float>(bytes + 12)}};
}

// A record that moves no component by as much as the single-precision epsilon changes nothing
// and belongs to no shape. NaN compares false, so an offset with a NaN component moves.
inline bool negligible(const Vector3& d) noexcept {
  constexpr float epsilon = std::numeric_limits<float>::epsilon();
  return std::fabs(d.x) < epsilon && std::fabs(d.y) < epsilon && std::fabs(d.z) < epsilon;
}

// Where a walk stopped on an error of the data: the vertex, and the record when one was met.
struct Position {
  std::uint64_t vertex = 0;
  std::optional<std::uint32_t> record;
};

// Reads the records of `vertex_count` vertices from `in` and hands them to
// `use(vertex, const std::byte* records, std::uint32_t count, std::uint32_t first, std::uint64_t at)`
// as runs of whole records: `count` records from the vertex's record `first` on, the first of them
// at byte `at` of the source; straight from the reader's buffer where it holds them, one record
// copied out at a time where a record straddles a refill. `use` returns an IoStatus whose error
// ends the walk (it sets where.record itself). A record count that the data cannot hold fails at
// once, with the error reading it would give; `where` tells the vertex and record it stopped at.
template <class Use>
io::IoStatus for_each_vertex(io::BufferedReader& in, std::uint64_t vertex_count, Position& where, Use&& use) {
  for (std::uint64_t v = 0; v < vertex_count; ++v) {
    where = {v, std::nullopt};
    auto count = in.read_le<std::uint32_t>();
    if (!count) [[unlikely]] return std::unexpected(std::move(count.error()));
    if (*count == 0) continue;
    // The usual case: the buffer holds all of the vertex's records, which are therefore there.
    if (*count <= in.buffered().size() / record_bytes) [[likely]] {
      if (auto status = use(v, in.buffered().data(), *count, 0, in.offset()); !status) [[unlikely]] return status;
      in.consume(static_cast<std::size_t>(*count * record_bytes));
      continue;
    }
    if (auto missing = io::short_run(in, *count, record_bytes)) [[unlikely]] {
      where.record = static_cast<std::uint32_t>(missing->entry);
      return std::unexpected(std::move(missing->error));
    }
    for (std::uint32_t done = 0; done < *count;) {
      const std::uint64_t at = in.offset();
      const auto buffered = in.buffered();
      const auto whole = static_cast<std::uint32_t>(std::min<std::uint64_t>(*count - done, buffered.size() / record_bytes));
      if (whole != 0) [[likely]] {
        if (auto status = use(v, buffered.data(), whole, done, at); !status) [[unlikely]] return status;
        in.consume(static_cast<std::size_t>(whole * record_bytes));
        done += whole;
        continue;
      }
      std::byte record[record_bytes];
      if (auto status = in.read(record, sizeof record); !status) [[unlikely]] {
        where.record = done;
        return status;
      }
      if (auto status = use(v, record, 1, done, at); !status) [[unlikely]] return status;
      ++done;
    }
  }
  return {};
}

}  // namespace blend_deltas

// A vertex that a blend shape moves and the position it takes (before the model's factors).
struct ShapeTarget {
  std::uint32_t shape;   // index into Model::blend_shapes
  std::uint32_t vertex;  // index into its mesh's vertices
  Vector3 position;
};

// Receives the targets of one mesh's shapes, a batch at a time, in rising vertex order; an error
// it returns ends the walk.
class TargetSink {
 public:
  virtual ~TargetSink() = default;
  virtual io::IoStatus take(std::span<const ShapeTarget> targets) = 0;
};

// The targets of mesh `mesh`'s blend shapes, from the source the model was read from: one walk
// over the mesh's deltas, each record that moves something giving its shape (the model's shape
// of that name index on this mesh), its vertex and the vertex's position plus the offset. A
// record that names no shape of the mesh, or a source cut short, is io::source_changed: the
// reader found every record's shape when it read them.
io::IoStatus walk_targets(const Model& model, std::uint32_t mesh, io::ByteSource& source, TargetSink& sink);

// The failure of a file whose deltas, read again at byte `at`, are not those the reader checked.
io::IoError deltas_changed(std::uint64_t at);

}  // namespace norvik::model
