#pragma once
// A forward-only reader over a ByteSource through a fixed buffer (256 KiB by default, as the
// writer's and for the same reason: see buffered_writer.hpp). A source that holds its bytes in
// memory, no more than the buffer would, is read where it lies.
// Fields that lie inside the buffer are copied inline; only refills reach the source.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <type_traits>

#include "norvik/io/byte_source.hpp"
#include "norvik/io/io_error.hpp"

namespace norvik::io {

static_assert(std::endian::native == std::endian::little,
              "the byte layouts are little-endian and read by copying");

class BufferedReader {
 public:
  static constexpr std::size_t default_buffer_size = 262144;

  explicit BufferedReader(ByteSource& source, std::size_t buffer_size = default_buffer_size);

  // Starts reading at byte `start` of the source.
  BufferedReader(ByteSource& source, std::uint64_t start, std::size_t buffer_size);

  // Offset of the next byte to be read, counted from the start of the source.
  std::uint64_t offset() const noexcept { return base_ + position_; }
  // The bytes still to come: the source's size minus the offset. Counts from the data must
  // never reserve more than this could fill.
  std::uint64_t remaining_bound() const noexcept;

  IoStatus read(void* data, std::size_t size) {
    if (size <= end_ - position_) [[likely]] {
      if (size != 0) std::memcpy(data, data_ + position_, size);
      position_ += size;
      return {};
    }
    return read_slow(data, size);
  }

  // A little-endian number (an integer or an IEEE 754 float) of sizeof(T) bytes.
  template <class T>
    requires std::is_arithmetic_v<T>
  IoResult<T> read_le() {
    T value;
    if (auto status = read(&value, sizeof value); !status) [[unlikely]] {
      return std::unexpected(std::move(status.error()));
    }
    return value;
  }

  // An unsigned integer of 1, 2 or 4 bytes, widened to 32 bits.
  IoResult<std::uint32_t> read_uint(std::size_t width) {
    std::uint32_t value = 0;
    if (auto status = read(&value, width); !status) [[unlikely]] {
      return std::unexpected(std::move(status.error()));
    }
    return value;
  }

  // The bytes already buffered and not yet read (possibly none), for loops that decode many
  // fixed-size entries straight from the buffer; `consume` then moves past those it used.
  std::span<const std::byte> buffered() const noexcept { return {data_ + position_, end_ - position_}; }
  void consume(std::size_t count) noexcept { position_ += count; }  // count <= buffered().size()

  // Reads up to `size` bytes and returns how many there were (fewer only at the end of data).
  IoResult<std::size_t> read_up_to(void* data, std::size_t size);

  // Skips `count` bytes: inside the buffer when they are buffered, otherwise by moving on
  // without reading them (end of data when the source is shorter).
  IoStatus skip(std::uint64_t count);

  // A name: bytes up to a 0 byte (not included), which must be valid UTF-8.
  IoStatus read_name(std::string& name);

  // The error for data that ended `available` bytes into a field of `needed` bytes at `at`.
  static IoError end_of_data(std::uint64_t at, std::uint64_t needed, std::uint64_t available);

 private:
  IoStatus read_slow(void* data, std::size_t size);
  // Refills the empty buffer; returns the number of bytes now buffered (0 at the end).
  IoResult<std::size_t> refill();

  // Bytes the first refill after a skip past the buffer asks for; later refills fill it whole.
  static constexpr std::size_t after_skip_fill = 4096;

  ByteSource& source_;
  std::unique_ptr<std::byte[]> buffer_;  // made at the first refill that needs it
  const std::byte* data_ = nullptr;      // the buffer, or the source's own bytes
  std::size_t capacity_;
  std::size_t fill_;  // bytes the next refill asks for
  std::size_t position_ = 0;
  std::size_t end_ = 0;
  std::uint64_t base_ = 0;  // source offset of buffer_[0]
};

// Where a run of `count` entries of `size` bytes each, starting `ahead` bytes past the reader's
// offset, would end in the data's end: the first entry that cannot be complete, and the error
// that reading the run would end with (the entry's offset, its size, the bytes of it that are
// there). Nothing when the data holds the whole run. This lets a reader refuse a count that the
// data cannot back before it reads or holds anything for it, with the very error that reading
// would give; and skip a run it need not read, knowing it is all there.
struct ShortRun {
  std::uint64_t entry;
  IoError error;
};
inline std::optional<ShortRun> short_run(const BufferedReader& in, std::uint64_t count,
                                         std::uint64_t size, std::uint64_t ahead = 0) {
  const std::uint64_t left = in.remaining_bound();
  const std::uint64_t room = left > ahead ? left - ahead : 0;
  if (size == 0 || count <= room / size) return std::nullopt;
  const std::uint64_t entry = room / size;
  return ShortRun{entry, BufferedReader::end_of_data(in.offset() + ahead + entry * size, size,
                                                     room - entry * size)};
}

}  // namespace norvik::io
