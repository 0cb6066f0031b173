#pragma once
// Output through a fixed buffer (256 KiB by default: a system call costs far more than copying a
// few bytes, so fewer, larger writes) into a ByteSink.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "norvik/io/io_error.hpp"

namespace norvik::io {

// Where output bytes go. Writes name their offset, so that a writer can leave a region to be
// filled afterwards (values it places once it knows them).
class ByteSink {
 public:
  virtual ~ByteSink() = default;
  // Writes up to `size` bytes at byte `offset` and returns how many were taken; 0 means none
  // could be. Writing past the end extends the output; a gap left before is zero.
  virtual IoResult<std::size_t> write_at(std::uint64_t offset, const void* data, std::size_t size) = 0;
};

// Writes all `size` bytes of `data` at `offset`, as many calls as the sink needs; a call that
// takes nothing is an error with `zero_message`.
IoStatus write_all_at(ByteSink& sink, std::uint64_t offset, const std::byte* data, std::size_t size,
                      const char* zero_message);

class MemorySink final : public ByteSink {
 public:
  IoResult<std::size_t> write_at(std::uint64_t offset, const void* data, std::size_t size) override {
    if (offset + size > bytes.size()) bytes.resize(offset + size);
    if (size != 0) std::memcpy(bytes.data() + offset, data, size);
    return size;
  }
  std::vector<std::byte> bytes;
};

class BufferedWriter {
 public:
  static constexpr std::size_t default_buffer_size = 262144;

  explicit BufferedWriter(ByteSink& sink, std::size_t buffer_size = default_buffer_size);
  std::size_t buffer_size() const noexcept { return capacity_; }

  // A piece that fits the free space is copied into the buffer; otherwise the buffer is written
  // out first, and a piece at least as large as the buffer goes straight to the sink.
  IoStatus write(const void* data, std::size_t size) {
    if (size <= capacity_ - used_) [[likely]] {
      if (size != 0) std::memcpy(buffer_.get() + used_, data, size);
      used_ += size;
      return {};
    }
    return write_slow(data, size);
  }

  template <class T>
  IoStatus write_le(const T& value) {
    return write(&value, sizeof value);
  }

  // Writes out what the buffer holds.
  IoStatus flush();

  // Leaves the next `count` bytes to be filled afterwards with place(): the output goes on after
  // them (in a file, the gap is a hole until it is filled). Each byte reaches the sink once: a
  // region the buffer holds is filled there, and one already written out is left out of the
  // buffer's write and filled straight in the output.
  IoStatus skip(std::uint64_t count);
  // Writes all of `data` at byte `offset`, inside a region that skip() left.
  IoStatus place(std::uint64_t offset, const void* data, std::size_t size);

  // The free part of the buffer, at least `size` bytes (at most buffer_size()), writing out what
  // it holds first when it has less: for a caller that makes its bytes in place and then
  // commit()s how many it made.
  IoResult<std::span<std::byte>> free_space(std::size_t size) {
    if (size > capacity_ - used_) {
      if (auto status = flush(); !status) return std::unexpected(std::move(status.error()));
    }
    return std::span<std::byte>(buffer_.get() + used_, capacity_ - used_);
  }
  void commit(std::size_t size) noexcept { used_ += size; }

  // Writes again the `size` bytes written from byte `at` on, when the buffer still holds them all
  // and has room for them without writing anything out (true); otherwise writes nothing (false).
  bool repeat(std::uint64_t at, std::size_t size) noexcept {
    if (at < flushed_ || size > used_ - (at - flushed_) || size > capacity_ - used_) return false;
    std::memcpy(buffer_.get() + used_, buffer_.get() + (at - flushed_), size);
    used_ += size;
    return true;
  }

  // Bytes handed to the writer so far, buffered or not (skipped ones included).
  std::uint64_t position() const noexcept { return flushed_ + used_; }

 private:
  IoStatus write_slow(const void* data, std::size_t size);
  IoStatus write_all(const std::byte* data, std::size_t size, const char* zero_message);

  ByteSink& sink_;
  std::unique_ptr<std::byte[]> buffer_;
  std::size_t capacity_;
  std::size_t used_ = 0;
  std::uint64_t flushed_ = 0;
  // Regions skipped inside the buffer and not placed yet, as offsets in the buffer, in order:
  // a flush leaves them out.
  std::vector<std::pair<std::size_t, std::size_t>> rooms_;
};

}  // namespace norvik::io
