#include "norvik/io/buffered_writer.hpp"

#include <algorithm>

namespace norvik::io {

BufferedWriter::BufferedWriter(ByteSink& sink, std::size_t buffer_size)
    : sink_(sink), buffer_(new std::byte[std::max<std::size_t>(buffer_size, 1)]),
      capacity_(std::max<std::size_t>(buffer_size, 1)) {}

IoStatus write_all_at(ByteSink& sink, std::uint64_t offset, const std::byte* data, std::size_t size,
                      const char* zero_message) {
  while (size != 0) {
    auto taken = sink.write_at(offset, data, size);
    if (!taken) return std::unexpected(std::move(taken.error()));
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
  if (auto status = flush(); !status) return status;
  flushed_ += count;
  return {};
}

IoStatus BufferedWriter::place(std::uint64_t offset, const void* data, std::size_t size) {
  return write_all_at(sink_, offset, static_cast<const std::byte*>(data), size,
                      "failed to write whole buffer");
}

IoStatus BufferedWriter::flush() {
  if (used_ == 0) return {};
  // Whatever happens, the buffer is handed over once: a failed flush is not retried.
  const std::size_t count = used_;
  used_ = 0;
  auto taken = sink_.take_buffer(flushed_, buffer_, count);
  if (!taken) return std::unexpected(std::move(taken.error()));
  if (*taken) {
    flushed_ += count;
    return {};
  }
  return write_all(buffer_.get(), count, "failed to write the buffered data");
}

IoStatus BufferedWriter::write_slow(const void* data, std::size_t size) {
  if (auto status = flush(); !status) return status;
  if (size >= capacity_) {
    return write_all(static_cast<const std::byte*>(data), size, "failed to write whole buffer");
  }
  std::memcpy(buffer_.get(), data, size);
  used_ = size;
  return {};
}

}  // namespace norvik::io
