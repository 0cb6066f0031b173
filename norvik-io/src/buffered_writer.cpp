#include "norvik/io/buffered_writer.hpp"

#include <algorithm>

#include "norvik/platform/fatal.hpp"

namespace norvik::io {

BufferedWriter::BufferedWriter(ByteSink& sink, std::size_t buffer_size)
    : sink_(sink), buffer_(new std::byte[std::max<std::size_t>(buffer_size, 1)]),
      capacity_(std::max<std::size_t>(buffer_size, 1)) {}

IoStatus write_all_at(ByteSink& sink, std::uint64_t offset, const std::byte* data, std::size_t size,
                      const char* zero_message) {
  while (size != 0) {
    auto taken = sink.write_at(offset, data, size);
    if (!taken) return std::unexpected(std::move(taken.error()));
    // A sink may take part of a piece and the loop offers the rest, but taking nothing must end it
    // or it would spin forever.
    if (*taken == 0) return std::unexpected(IoError{IoErrorKind::Os, zero_message, offset, {}, 0});
    data += *taken;
    size -= *taken;
    offset += *taken;
  }
  return {};
}

IoStatus BufferedWriter::write_all(const std::byte* data, std::size_t size, const char* zero_message) {
  auto status = write_all_at(sink_, flushed_, data, size, zero_message);
  // What was taken before a failure no longer matters: the output is abandoned.
  flushed_ += size;
  return status;
}

IoStatus BufferedWriter::skip(std::uint64_t count) {
  if (count <= capacity_ - used_) {
    if (count != 0) rooms_.emplace_back(used_, used_ + static_cast<std::size_t>(count));
    used_ += static_cast<std::size_t>(count);
    return {};
  }
  if (auto status = flush(); !status) return status;
  flushed_ += count;
  return {};
}

IoStatus BufferedWriter::place(std::uint64_t offset, const void* data, std::size_t size) {
  const auto* bytes = static_cast<const std::byte*>(data);
  // What lies before the buffer goes straight to the sink (a room that a flush left as a hole).
  if (offset < flushed_) {
    const auto before = static_cast<std::size_t>(std::min<std::uint64_t>(size, flushed_ - offset));
    if (auto status = write_all_at(sink_, offset, bytes, before, "failed to write whole buffer"); !status) {
      return status;
    }
    offset += before;
    bytes += before;
    size -= before;
  }
  if (size == 0) return {};
  const auto first = static_cast<std::size_t>(offset - flushed_);
  NORVIK_CHECK(first <= used_ && size <= used_ - first, "bytes placed past what was skipped");
  std::memcpy(buffer_.get() + first, bytes, size);
  // The placed bytes are no longer part of any room.
  const std::size_t last = first + size;
  std::vector<std::pair<std::size_t, std::size_t>> left;
  for (const auto& [begin, end] : rooms_) {
    if (end <= first || begin >= last) {
      left.emplace_back(begin, end);
      continue;
    }
    if (begin < first) left.emplace_back(begin, first);
    if (end > last) left.emplace_back(last, end);
  }
  rooms_ = std::move(left);
  return {};
}

IoStatus BufferedWriter::flush() {
  if (used_ == 0) return {};
  // Whatever happens, the buffer is handed over once: a failed flush is not retried.
  const std::size_t count = used_;
  const auto rooms = std::move(rooms_);
  rooms_.clear();
  used_ = 0;
  std::size_t at = 0;
  IoStatus status;
  for (const auto& [begin, end] : rooms) {
    if (status && begin > at) {
      status = write_all_at(sink_, flushed_ + at, buffer_.get() + at, begin - at, "failed to write the buffered data");
    }
    at = end;
  }
  if (status && count > at) {
    status = write_all_at(sink_, flushed_ + at, buffer_.get() + at, count - at, "failed to write the buffered data");
  }
  // What was taken before a failure no longer matters: the output is abandoned.
  flushed_ += count;
  return status;
}

IoStatus BufferedWriter::write_slow(const void* data, std::size_t size) {
  if (auto status = flush(); !status) return status;
  if (size >= capacity_) {
    return write_all(static_cast<const std::byte*>(data), size, "failed to write whole buffer");
  }
  // The flush emptied the buffer and size is below capacity_, so the piece fits: with capacity 8
  // and 6 used, writing 4 sends out 6 and buffers 4.
  std::memcpy(buffer_.get(), data, size);
  used_ = size;
  return {};
}

}  // namespace norvik::io
