#pragma once
// Large arrays as they lie in a source, and moving them to an output in pieces: a model's
// positions or an animation's keys are never held whole; each goes from the source to the
// output through two small buffers, transformed on the way (a source held in memory is read
// where it lies).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <type_traits>
#include <vector>

#include "norvik/io/buffered_writer.hpp"
#include "norvik/io/byte_source.hpp"
#include "norvik/io/io_error.hpp"

namespace norvik::io {

// Where a large array lies in a source: `count` entries, the first at byte `offset`, one every
// `stride` bytes, each `width` bytes long.
struct Run {
  std::uint64_t offset = 0;
  std::uint64_t count = 0;
  std::uint32_t stride = 0;
  std::uint32_t width = 0;

  // The `field_width` bytes at `at` within each entry, as a run of their own.
  constexpr Run field(std::uint32_t at, std::uint32_t field_width) const noexcept {
    return {offset + at, count, stride, field_width};
  }
  // Bytes from the start of the first entry to the end of the last.
  constexpr std::uint64_t extent() const noexcept {
    return count == 0 ? 0 : (count - 1) * stride + width;
  }
  friend bool operator==(const Run&, const Run&) = default;
};

// How the entries of a run become output values.
enum class RunTransform : std::uint8_t {
  Copy,            // each entry's bytes as they are
  ScaleFloats,     // each entry is f32 values, each multiplied by every factor in turn
  Unsigned,        // each entry is an unsigned integer, kept to `mask`, written in out_width bytes
  ReversedTriple,  // each entry is three unsigned integers of width / 3 bytes, written last
                   // first in out_width / 3 bytes each (low bits)
  Zeros,           // nothing is read: out_width zero bytes per entry
};

// A property's values taken from a run of the source: data the encoder acts on, nothing more.
struct RunValues {
  Run run;
  RunTransform transform = RunTransform::Copy;
  std::uint32_t out_width = 0;         // bytes written per entry
  std::uint32_t values_per_entry = 1;  // values of the property each entry gives (a face: 3)
  std::uint32_t mask = 0xFFFFFFFF;     // Unsigned: the bits of each value that are kept
  std::uint32_t largest = 0xFFFFFFFF;  // Unsigned: no kept value may be larger (see write_run)
  std::span<const float> factors;      // ScaleFloats: the asset's own, which outlive the tree

  std::uint64_t out_bytes() const noexcept { return run.count * out_width; }

  // The same values: the same entries, transformed the same way.
  friend bool operator==(const RunValues& a, const RunValues& b) noexcept {
    return a.run == b.run && a.transform == b.transform && a.out_width == b.out_width &&
           a.values_per_entry == b.values_per_entry && a.mask == b.mask && a.largest == b.largest &&
           a.factors.data() == b.factors.data() && a.factors.size() == b.factors.size();
  }

  static RunValues copied(const Run& run) {
    RunValues values;
    values.run = run;
    values.out_width = run.width;
    return values;
  }
  static RunValues scaled(const Run& run, std::span<const float> factors) {
    RunValues values = copied(run);
    values.transform = RunTransform::ScaleFloats;
    values.factors = factors;
    return values;
  }
  static RunValues unsigned_integers(const Run& run, std::uint32_t out_width,
                                     std::uint32_t mask = 0xFFFFFFFF,
                                     std::uint32_t largest = 0xFFFFFFFF) {
    RunValues values = copied(run);
    values.transform = RunTransform::Unsigned;
    values.out_width = out_width;
    values.mask = mask;
    values.largest = largest;
    return values;
  }
  static RunValues reversed_triples(const Run& run, std::uint32_t out_index_width) {
    RunValues values = copied(run);
    values.transform = RunTransform::ReversedTriple;
    values.out_width = 3 * out_index_width;
    values.values_per_entry = 3;
    return values;
  }
  static RunValues zeros(std::uint64_t count, std::uint32_t out_width) {
    RunValues values;
    values.run.count = count;
    values.transform = RunTransform::Zeros;
    values.out_width = out_width;
    return values;
  }
};

// Scratch room for reading runs: one piece of input, made at its first use and reused for every
// run of a file (the values are made in the output's own buffer). 256 KiB: large enough that a
// piece costs one system call, small enough to stay in the processor's cache.
class RunBuffers {
 public:
  static constexpr std::size_t piece_bytes = std::size_t{256} << 10;

  // `size` bytes of `source` at `offset` (size <= piece_bytes): where the source holds them in
  // memory, or read into the input piece, which is filled as far as the source goes (the bytes
  // that follow are often the next run's: an animation's key blocks lie one after another). A
  // request the piece already holds costs no read. Fewer than `size` bytes only where the
  // source ends.
  IoResult<std::span<const std::byte>> read(ByteSource& source, std::uint64_t offset, std::size_t size);

 private:
  std::unique_ptr<std::byte[]> input_;
  const ByteSource* held_source_ = nullptr;  // what the input piece holds: its source,
  std::uint64_t held_offset_ = 0;            // where it starts there
  std::size_t held_size_ = 0;                // and how many bytes it holds
};

// Whole entries of `run` that one piece holds (the last of them needs only its width); 0 when
// an entry is wider than a piece.
constexpr std::uint64_t entries_per_piece(const Run& run) noexcept {
  return run.width > RunBuffers::piece_bytes ? 0 : (RunBuffers::piece_bytes - run.width) / run.stride + 1;
}

// The entries of `run` from entry `first` on that one piece holds, read through `buffers`: the
// first of them and how many. A source that ends before the run does is source_changed.
struct Piece {
  const std::byte* first;
  std::size_t entries;
};
IoResult<Piece> read_piece(ByteSource& source, const Run& run, std::uint64_t first, RunBuffers& buffers);

// Reads the entries of `run` in pieces of whole entries through `buffers` and hands each
// piece to `use(const std::byte* first, std::size_t entries)`, the entries `run.stride` bytes
// apart; `use` may return an IoStatus, whose error ends the walk.
template <class Use>
IoStatus for_each_piece(ByteSource& source, const Run& run, RunBuffers& buffers, Use&& use) {
  for (std::uint64_t done = 0; done < run.count;) {
    auto piece = read_piece(source, run, done, buffers);
    if (!piece) return std::unexpected(std::move(piece.error()));
    if constexpr (std::is_void_v<decltype(use(piece->first, piece->entries))>) {
      use(piece->first, piece->entries);
    } else {
      if (auto status = use(piece->first, piece->entries); !status) return status;
    }
    done += piece->entries;
  }
  return {};
}

// Writes the values of `values` onto `out`: its run read from `source` in pieces, transformed.
// An Unsigned value above `largest` is source_changed: the output's width was chosen for the
// values found when the source was read, and another value would not fit it.
IoStatus write_run(ByteSource& source, const RunValues& values, BufferedWriter& out,
                   RunBuffers& buffers);

// The entries of `run`, gathered one after the other (width bytes each), for tools and tests
// that want a whole array in memory.
IoResult<std::vector<std::byte>> load_run(ByteSource& source, const Run& run);

// The entries of a run read on demand, a piece at a time, for a walk that visits them in rising
// order (the vertices a blend shape moves): each piece is read once.
class RunCursor {
 public:
  RunCursor(ByteSource& source, const Run& run) : source_(source), run_(run) {}
  // Entry `index` (below run.count), valid until the next call.
  IoResult<const std::byte*> entry(std::uint64_t index) {
    if (index - first_ < count_) [[likely]] return piece_ + (index - first_) * run_.stride;
    auto piece = read_piece(source_, run_, index, buffers_);
    if (!piece) return std::unexpected(std::move(piece.error()));
    first_ = index;
    count_ = piece->entries;
    piece_ = piece->first;
    return piece_;
  }

 private:
  ByteSource& source_;
  Run run_;
  RunBuffers buffers_;
  std::uint64_t first_ = 0, count_ = 0;  // the entries in the piece
  const std::byte* piece_ = nullptr;     // the first of them
};

}  // namespace norvik::io
