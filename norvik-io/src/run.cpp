#include "norvik/io/run.hpp"

#include "norvik/io/load.hpp"
#include "norvik/io/width.hpp"

#include <cstring>
#include <string>
#include <type_traits>

namespace norvik::io {
namespace {

// The output piece is filled entry by entry and handed to `out` whenever it is full.
class OutputPiece {
 public:
  OutputPiece(BufferedWriter& out, RunBuffers& buffers, std::uint32_t width)
      : out_(out), first_(buffers.output()),
        end_(first_ + RunBuffers::piece_bytes / width * width), next_(first_) {}

  // Room for `entries` more entries, writing out what is there first when it would not fit.
  IoResult<std::byte*> room(std::size_t bytes) {
    if (bytes > static_cast<std::size_t>(end_ - next_)) {
      if (auto status = flush(); !status) return std::unexpected(std::move(status.error()));
    }
    std::byte* at = next_;
    next_ += bytes;
    return at;
  }
  IoStatus flush() {
    if (next_ == first_) return {};
    auto status = out_.write(first_, static_cast<std::size_t>(next_ - first_));
    next_ = first_;
    return status;
  }
  std::size_t capacity() const noexcept { return static_cast<std::size_t>(end_ - first_); }

 private:
  BufferedWriter& out_;
  std::byte* first_;
  std::byte* end_;
  std::byte* next_;
};

// Transforms `count` entries, `stride` bytes apart from `entry`, into `output`, `width` bytes
// apart, by `each(entry, output)`; returns the index of the first for which `each` returns false,
// or `count`. Everything the loop reads is a value of its own (`each` too, a copy): the output
// is bytes, which may alias anything reached through a pointer or reference, so such a value
// would be loaded again after every store.
template <class Each>
std::size_t transform_piece(const std::byte* entry, std::size_t count, std::size_t stride,
                            std::byte* output, std::size_t width, Each each) {
  for (std::size_t i = 0; i < count; ++i, entry += stride, output += width) {
    if (!each(entry, output)) [[unlikely]] return i;
  }
  return count;
}

// Each entry of a piece transformed into `width` output bytes by `transform(entry, output)`;
// the walk stops at the first entry for which it returns false (an error `fail` makes).
template <class Transform, class Fail>
IoStatus transform_entries(ByteSource& source, const RunValues& values, BufferedWriter& out,
                           RunBuffers& buffers, Transform&& transform, Fail&& fail) {
  OutputPiece piece(out, buffers, values.out_width);
  const std::size_t width = values.out_width;
  const std::size_t stride = values.run.stride;
  std::uint64_t done = 0;
  auto status = for_each_piece(source, values.run, buffers,
                               [&](const std::byte* entry, std::size_t entries) -> IoStatus {
    while (entries != 0) {
      const std::size_t now = std::min(entries, piece.capacity() / width);
      auto room = piece.room(now * width);
      if (!room) return std::unexpected(std::move(room.error()));
      const std::size_t made = transform_piece(entry, now, stride, *room, width, transform);
      if (made != now) return std::unexpected(fail(done + made));
      entry += now * stride;
      done += now;
      entries -= now;
    }
    return {};
  });
  if (!status) return status;
  return piece.flush();
}

template <std::uint32_t Width>
void copy_fixed(const std::byte* entry, std::byte* output) noexcept {
  std::memcpy(output, entry, Width);
}

IoStatus write_copy(ByteSource& source, const RunValues& values, BufferedWriter& out,
                    RunBuffers& buffers) {
  const Run& run = values.run;
  if (run.stride == run.width) {
    // Contiguous entries: each piece is already the output.
    return for_each_piece(source, run, buffers, [&](const std::byte* first, std::size_t entries) {
      return out.write(first, entries * run.width);
    });
  }
  auto never = [](std::uint64_t) { return IoError{}; };
  switch (run.width) {
    case 4: return transform_entries(source, values, out, buffers, [](auto* e, auto* o) { copy_fixed<4>(e, o); return true; }, never);
    case 8: return transform_entries(source, values, out, buffers, [](auto* e, auto* o) { copy_fixed<8>(e, o); return true; }, never);
    case 12: return transform_entries(source, values, out, buffers, [](auto* e, auto* o) { copy_fixed<12>(e, o); return true; }, never);
    case 16: return transform_entries(source, values, out, buffers, [](auto* e, auto* o) { copy_fixed<16>(e, o); return true; }, never);
    default: {
      const std::size_t width = run.width;
      return transform_entries(source, values, out, buffers, [width](auto* e, auto* o) { std::memcpy(o, e, width); return true; }, never);
    }
  }
}

IoStatus write_scaled(ByteSource& source, const RunValues& values, BufferedWriter& out,
                      RunBuffers& buffers) {
  const std::size_t floats = values.run.width / 4;
  const std::span<const float> factors = values.factors;
  auto never = [](std::uint64_t) { return IoError{}; };
  if (floats == 1 && factors.size() == 1) {
    // The usual case (one component of a key, the user's one factor), with the factor a value of
    // the loop's own.
    const float factor = factors.front();
    return transform_entries(source, values, out, buffers, [factor](const std::byte* entry, std::byte* output) {
      const float value = load_le<float>(entry) * factor;
      std::memcpy(output, &value, 4);
      return true;
    }, never);
  }
  return transform_entries(source, values, out, buffers, [&](const std::byte* entry, std::byte* output) {
    for (std::size_t i = 0; i < floats; ++i) {
      float value = load_le<float>(entry + 4 * i);
      for (const float factor : factors) value *= factor;
      std::memcpy(output + 4 * i, &value, 4);
    }
    return true;
  }, never);
}

// An unsigned integer of `Width` bytes (1, 2 or 4), stored with a fixed-size copy.
template <std::uint32_t Width>
void store_fixed(std::byte* bytes, std::uint32_t value) noexcept {
  if constexpr (Width == 1) {
    *bytes = static_cast<std::byte>(value);
  } else if constexpr (Width == 2) {
    const auto low = static_cast<std::uint16_t>(value);
    std::memcpy(bytes, &low, 2);
  } else {
    std::memcpy(bytes, &value, 4);
  }
}

IoStatus write_unsigned(ByteSource& source, const RunValues& values, BufferedWriter& out,
                        RunBuffers& buffers) {
  const std::uint32_t mask = values.mask;
  const std::uint32_t largest = values.largest;
  const std::uint64_t offset = values.run.offset;
  const std::uint64_t stride = values.run.stride;
  auto fail = [=](std::uint64_t index) {
    return source_changed(offset + index * stride, "a value larger than when the file was read");
  };
  return with_widths(values.run.width, values.out_width, [&]<std::uint32_t In, std::uint32_t Out>(
      std::integral_constant<std::uint32_t, In>, std::integral_constant<std::uint32_t, Out>) -> IoStatus {
    auto convert = [=](const std::byte* entry, std::byte* output) {
      const std::uint32_t value = load_unsigned<In>(entry) & mask;
      store_fixed<Out>(output, value);
      return value <= largest;
    };
    return transform_entries(source, values, out, buffers, convert, fail);
  });
}

IoStatus write_reversed_triples(ByteSource& source, const RunValues& values, BufferedWriter& out,
                                RunBuffers& buffers) {
  auto never = [](std::uint64_t) { return IoError{}; };
  return with_widths(values.run.width / 3, values.out_width / 3, [&]<std::uint32_t In, std::uint32_t Out>(
      std::integral_constant<std::uint32_t, In>, std::integral_constant<std::uint32_t, Out>) {
    return transform_entries(source, values, out, buffers, [](const std::byte* entry, std::byte* output) {
      store_fixed<Out>(output, load_unsigned<In>(entry + 2 * In));
      store_fixed<Out>(output + Out, load_unsigned<In>(entry + In));
      store_fixed<Out>(output + 2 * Out, load_unsigned<In>(entry));
      return true;
    }, never);
  });
}

IoStatus write_zeros(const RunValues& values, BufferedWriter& out, RunBuffers& buffers) {
  std::byte* const zeros = buffers.output();
  std::memset(zeros, 0, RunBuffers::piece_bytes);
  std::uint64_t left = values.out_bytes();
  while (left != 0) {
    const std::size_t now = static_cast<std::size_t>(std::min<std::uint64_t>(left, RunBuffers::piece_bytes));
    if (auto status = out.write(zeros, now); !status) return status;
    left -= now;
  }
  return {};
}

}  // namespace

IoError source_short(std::uint64_t offset) {
  return source_changed(offset, "it is shorter than when it was read");
}

IoStatus write_run(ByteSource& source, const RunValues& values, BufferedWriter& out,
                   RunBuffers& buffers) {
  switch (values.transform) {
    case RunTransform::Copy: return write_copy(source, values, out, buffers);
    case RunTransform::ScaleFloats: return write_scaled(source, values, out, buffers);
    case RunTransform::Unsigned: return write_unsigned(source, values, out, buffers);
    case RunTransform::ReversedTriple: return write_reversed_triples(source, values, out, buffers);
    case RunTransform::Zeros: return write_zeros(values, out, buffers);
  }
  return std::unexpected(invalid_data("unknown run transform"));
}

IoResult<std::vector<std::byte>> load_run(ByteSource& source, const Run& run) {
  std::vector<std::byte> bytes;
  bytes.reserve(static_cast<std::size_t>(run.count * run.width));
  RunBuffers buffers;
  auto status = for_each_piece(source, run, buffers, [&](const std::byte* entry, std::size_t entries) {
    for (std::size_t i = 0; i < entries; ++i, entry += run.stride) {
      bytes.insert(bytes.end(), entry, entry + run.width);
    }
  });
  if (!status) return std::unexpected(std::move(status.error()));
  return bytes;
}

std::byte* RunBuffers::output() {
  if (!output_) output_.reset(new std::byte[piece_bytes]);
  return output_.get();
}

IoResult<std::span<const std::byte>> RunBuffers::read(ByteSource& source, std::uint64_t offset,
                                                      std::size_t size) {
  if (const auto held = source.held(); held.data() != nullptr) {
    if (offset >= held.size()) return std::span<const std::byte>();
    return held.subspan(static_cast<std::size_t>(offset),
                        static_cast<std::size_t>(std::min<std::uint64_t>(size, held.size() - offset)));
  }
  if (held_source_ == &source && offset >= held_offset_ && offset - held_offset_ <= held_size_ &&
      size <= held_size_ - (offset - held_offset_)) {
    return std::span<const std::byte>(input_.get() + (offset - held_offset_), size);
  }
  if (!input_) input_.reset(new std::byte[piece_bytes]);
  held_source_ = nullptr;
  const std::uint64_t left = source.size() > offset ? source.size() - offset : 0;
  const auto fill = static_cast<std::size_t>(std::min<std::uint64_t>(piece_bytes, std::max<std::uint64_t>(left, size)));
  auto got = source.read_at(offset, input_.get(), fill);
  if (!got) return std::unexpected(std::move(got.error()));
  held_source_ = &source;
  held_offset_ = offset;
  held_size_ = *got;
  return std::span<const std::byte>(input_.get(), std::min(size, *got));
}

IoResult<Piece> read_piece(ByteSource& source, const Run& run, std::uint64_t first, RunBuffers& buffers) {
  const std::uint64_t per_piece = entries_per_piece(run);
  if (per_piece == 0) return std::unexpected(source_changed(run.offset, "an entry larger than a piece"));
  const std::uint64_t entries = std::min(per_piece, run.count - first);
  const std::uint64_t at = run.offset + first * run.stride;
  const auto bytes = static_cast<std::size_t>((entries - 1) * run.stride + run.width);
  auto got = buffers.read(source, at, bytes);
  if (!got) return std::unexpected(std::move(got.error()));
  if (got->size() < bytes) return std::unexpected(source_short(at + got->size()));
  return Piece{got->data(), static_cast<std::size_t>(entries)};
}

}  // namespace norvik::io
