/*
 * Writes runs, entries of a fixed width lying a fixed stride apart in a source, to a buffered
 * output after a transform. write_run chooses the routine, and those that read entries walk the
 * run piece by piece; all but the contiguous copy make their values straight in the output's free
 * space and commit them afterwards. read_piece turns entry numbers into a byte range and gets it
 * from RunBuffers, which lends the source's own bytes or a buffer it refills, so a lent view is
 * good only until the next read.
 */
#include "norvik/io/run.hpp"

#include "norvik/io/load.hpp"
#include "norvik/io/width.hpp"
#include "norvik/platform/fatal.hpp"

#include <cstring>
#include <string>
#include <type_traits>

namespace norvik::io {
namespace {

// Transforms `count` entries, `stride` bytes apart from `entry`, into `output`, `width` bytes
// apart, by `each(entry, output)`. Everything the loop reads is a value of its own (`each` too,
// a copy): the output is bytes, which may alias anything reached through a pointer or
// reference, so such a value would be loaded again after every store.
template <class Each>
void transform_piece(const std::byte* entry, std::size_t count, std::size_t stride, std::byte* output,
                     std::size_t width, Each each) {
  for (std::size_t i = 0; i < count; ++i, entry += stride, output += width) each(entry, output);
}

// Transforms each piece's entries into `width` output bytes each by `piece(entry, count, stride,
// output)`, which returns the index of the first entry it refuses, or `count`; the walk then
// stops with the error `fail` makes.
template <class Piece, class Fail>
IoStatus transform_pieces(ByteSource& source, const RunValues& values, BufferedWriter& out,
                          RunBuffers& buffers, Piece&& transform, Fail&& fail) {
  const std::size_t width = values.out_width;
  const std::size_t stride = values.run.stride;
  // Made in the output's own buffer, which must hold an entry (a value is at most 16 bytes).
  NORVIK_CHECK(width <= out.buffer_size(), "an output buffer smaller than one value");
  // Counts entries over the whole run, so the index given to `fail` is not relative to the current
  // piece.
  std::uint64_t done = 0;
  return for_each_piece(source, values.run, buffers, [&](const std::byte* entry, std::size_t entries) -> IoStatus {
    while (entries != 0) {
      // At least `width` bytes are needed here: with fewer, `now` would be 0 and the loop would
      // not advance.
      auto space = out.free_space(width);
      if (!space) return std::unexpected(std::move(space.error()));
      // Rounds down so that no value is split between two spaces: 1000 free bytes take 83 values
      // of 12 bytes.
      const std::size_t now = std::min(entries, space->size() / width);
      const std::size_t made = transform(entry, now, stride, space->data());
      // A refusal drops the whole batch, the good values before it too, since nothing of it is
      // committed yet; batches committed earlier stay in `out`.
      if (made != now) [[unlikely]] return std::unexpected(fail(done + made));
      out.commit(now * width);
      entry += now * stride;
      done += now;
      entries -= now;
    }
    return {};
  });
}

// Each entry transformed by `each(entry, output)`, none refused.
template <class Each>
IoStatus transform_entries(ByteSource& source, const RunValues& values, BufferedWriter& out,
                           RunBuffers& buffers, Each each) {
  const std::size_t width = values.out_width;
  // The transform always reports `count`, so the `fail` passed here is not called and its empty
  // error reaches no one.
  return transform_pieces(source, values, out, buffers,
                          [each, width](const std::byte* entry, std::size_t count, std::size_t stride, std::byte* output) {
                            transform_piece(entry, count, stride, output, width, each);
                            return count;
                          },
                          [](std::uint64_t) { return IoError{}; });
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
  switch (run.width) {
    case 4: return transform_entries(source, values, out, buffers, [](auto* e, auto* o) { copy_fixed<4>(e, o); });
    case 8: return transform_entries(source, values, out, buffers, [](auto* e, auto* o) { copy_fixed<8>(e, o); });
    case 12: return transform_entries(source, values, out, buffers, [](auto* e, auto* o) { copy_fixed<12>(e, o); });
    case 16: return transform_entries(source, values, out, buffers, [](auto* e, auto* o) { copy_fixed<16>(e, o); });
    default: {
      const std::size_t width = run.width;
      return transform_entries(source, values, out, buffers, [width](auto* e, auto* o) { std::memcpy(o, e, width); });
    }
  }
}

IoStatus write_scaled(ByteSource& source, const RunValues& values, BufferedWriter& out,
                      RunBuffers& buffers) {
  const std::size_t floats = values.run.width / 4;
  const std::span<const float> factors = values.factors;
  if (factors.size() == 1 && (floats == 1 || floats == 3)) {
    // The usual cases (a component of a key, a position; the user's one factor), each with a
    // loop of its own and the factor a value of the loop's.
    const float factor = factors.front();
    // The float count arrives as a type, so the function returned for one entry has a loop of
    // constant length.
    auto scale = [factor]<std::size_t Floats>(std::integral_constant<std::size_t, Floats>) {
      return [factor](const std::byte* entry, std::byte* output) {
        for (std::size_t i = 0; i < Floats; ++i) {
          const float value = load_le<float>(entry + 4 * i) * factor;
          std::memcpy(output + 4 * i, &value, 4);
        }
      };
    };
    if (floats == 1) return transform_entries(source, values, out, buffers, scale(std::integral_constant<std::size_t, 1>{}));
    return transform_entries(source, values, out, buffers, scale(std::integral_constant<std::size_t, 3>{}));
  }
  return transform_entries(source, values, out, buffers, [&](const std::byte* entry, std::byte* output) {
    for (std::size_t i = 0; i < floats; ++i) {
      float value = load_le<float>(entry + 4 * i);
      // One multiplication per factor, each rounded to float: multiplying the factors together
      // first could give other last bits. With no factors the value is written as it was read.
      for (const float factor : factors) value *= factor;
      std::memcpy(output + 4 * i, &value, 4);
    }
  });
}

// An unsigned integer of `Width` bytes (1, 2 or 4), stored with a fixed-size copy.
template <std::uint32_t Width>
void store_fixed(std::byte* bytes, std::uint32_t value) noexcept {
  // Keeps only the low bits that fit: 70000 stored in 2 bytes becomes 4464, so the width must suit
  // the values.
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
  const std::uint64_t source_stride = values.run.stride;
  auto fail = [=](std::uint64_t index) {
    // Names the byte where the refused entry starts: entry 9 of a run at offset 0 with a stride of
    // 4 is byte 36.
    return source_changed(offset + index * source_stride, "a value larger than when the file was read");
  };
  return with_widths(values.run.width, values.out_width, [&]<std::uint32_t In, std::uint32_t Out>(
      std::integral_constant<std::uint32_t, In>, std::integral_constant<std::uint32_t, Out>) -> IoStatus {
    // The largest value of a piece checked once the piece is made: no test in the loop.
    auto convert = [=](const std::byte* entry, std::size_t count, std::size_t stride, std::byte* output) {
      std::uint32_t most = 0;
      const std::byte* next = entry;
      for (std::size_t i = 0; i < count; ++i, next += stride, output += Out) {
        // The mask comes before the comparison with `largest`, so bits it clears cannot cause a
        // refusal.
        const std::uint32_t value = load_unsigned<In>(next) & mask;
        store_fixed<Out>(output, value);
        most = std::max(most, value);
      }
      if (most <= largest) [[likely]] return count;
      // The search needs no bound, since `most` shows that some entry here is over the limit. With
      // values 3, 9, 4 and a limit of 8, `most` is 9 and the result 1.
      std::size_t first = 0;
      while ((load_unsigned<In>(entry + first * stride) & mask) <= largest) ++first;
      return first;
    };
    return transform_pieces(source, values, out, buffers, convert, fail);
  });
}

IoStatus write_reversed_triples(ByteSource& source, const RunValues& values, BufferedWriter& out,
                                RunBuffers& buffers) {
  // The widths in `values` are those of a whole triple: 12 bytes read and 6 written mean 4-byte
  // values stored in 2 bytes.
  return with_widths(values.run.width / 3, values.out_width / 3, [&]<std::uint32_t In, std::uint32_t Out>(
      std::integral_constant<std::uint32_t, In>, std::integral_constant<std::uint32_t, Out>) {
    return transform_entries(source, values, out, buffers, [](const std::byte* entry, std::byte* output) {
      store_fixed<Out>(output, load_unsigned<In>(entry + 2 * In));
      store_fixed<Out>(output + Out, load_unsigned<In>(entry + In));
      store_fixed<Out>(output + 2 * Out, load_unsigned<In>(entry));
    });
  });
}

IoStatus write_zeros(const RunValues& values, BufferedWriter& out) {
  for (std::uint64_t left = values.out_bytes(); left != 0;) {
    // One byte is enough to ask for, as zeros may be cut anywhere, even inside a value.
    auto space = out.free_space(1);
    if (!space) return std::unexpected(std::move(space.error()));
    const auto now = static_cast<std::size_t>(std::min<std::uint64_t>(left, space->size()));
    std::memset(space->data(), 0, now);
    out.commit(now);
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
    case RunTransform::Zeros: return write_zeros(values, out);
  }
  return std::unexpected(invalid_data("unknown run transform"));
}

// Packs the entries together without the gaps between them: 10 entries of 4 bytes with a stride of
// 20 give 40 bytes.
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

// Returns fewer than `size` bytes, or none, when the source ends first; that is not an error here,
// and read_piece turns it into one.
IoResult<std::span<const std::byte>> RunBuffers::read(ByteSource& source, std::uint64_t offset,
                                                      std::size_t size) {
  if (const auto held = source.held(); held.data() != nullptr) {
    if (offset >= held.size()) return std::span<const std::byte>();
    return held.subspan(static_cast<std::size_t>(offset),
                        static_cast<std::size_t>(std::min<std::uint64_t>(size, held.size() - offset)));
  }
  // Checks by subtraction, so that no sum can overflow, that the whole request is buffered. With
  // 4096 bytes held from offset 1000, 96 bytes at 5000 are served and 97 are not. The source is
  // known by its address only, so buffers must not pass to another source created at the same
  // address.
  if (held_source_ == &source && offset >= held_offset_ && offset - held_offset_ <= held_size_ &&
      size <= held_size_ - (offset - held_offset_)) {
    return std::span<const std::byte>(input_.get() + (offset - held_offset_), size);
  }
  // Allocated on first need, so a source that holds its own bytes does not cost this buffer.
  if (!input_) input_.reset(new std::byte[piece_bytes]);
  // Forgotten before the read: if that fails, the buffer may be partly overwritten and must not be
  // taken for the old bytes.
  held_source_ = nullptr;
  const std::uint64_t left = source.size() > offset ? source.size() - offset : 0;
  // Reads ahead, up to a piece, so that following requests can come from the buffer. Near or past
  // the end `size` is still asked for, and the source answers with what it has.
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
  // `first` must be below `run.count`: at the count, `entries` would be 0 and the length below
  // would wrap.
  const std::uint64_t entries = std::min(per_piece, run.count - first);
  const std::uint64_t at = run.offset + first * run.stride;
  // The last entry counts without its gap, as the source may end right after it: 4 entries of 4
  // bytes with a stride of 20 span 64 bytes, not 80.
  const auto bytes = static_cast<std::size_t>((entries - 1) * run.stride + run.width);
  auto got = buffers.read(source, at, bytes);
  if (!got) return std::unexpected(std::move(got.error()));
  // The error names the first missing byte: 10 contiguous entries of 4 bytes from offset 0 in a
  // source of 30 bytes give 30.
  if (got->size() < bytes) return std::unexpected(source_short(at + got->size()));
  return Piece{got->data(), static_cast<std::size_t>(entries)};
}

}  // namespace norvik::io
