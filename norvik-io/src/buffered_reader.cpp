/*
 * Reads a ByteSource in order through one window of bytes: base_ is where the window starts in the
 * source, position_ the next byte in it and end_ its length. Reads and names drain the window and
 * call refill() once position_ reaches end_, while a skip past the window only moves base_.
 * Running out of data is reported at the offset where the failing item starts, a failed read of
 * the source at the window's.
 */
#include "norvik/io/buffered_reader.hpp"

#include <algorithm>

#include "norvik/text/utf.hpp"

namespace norvik::io {

BufferedReader::BufferedReader(ByteSource& source, std::size_t buffer_size)
    : BufferedReader(source, 0, buffer_size) {}

BufferedReader::BufferedReader(ByteSource& source, std::uint64_t start, std::size_t buffer_size)
    : source_(source), capacity_(std::max<std::size_t>(buffer_size, 1)), fill_(capacity_), base_(start) {}

std::uint64_t BufferedReader::remaining_bound() const noexcept {
  const std::uint64_t size = source_.size();
  // An offset past the end gives 0 instead of wrapping round to a huge count.
  return size > offset() ? size - offset() : 0;
}

IoError BufferedReader::end_of_data(std::uint64_t at, std::uint64_t needed, std::uint64_t available) {
  std::string message = "end of data (needed " + std::to_string(needed) +
                        (needed == 1 ? " byte, " : " bytes, ") + std::to_string(available) + " left)";
  return IoError{IoErrorKind::EndOfData, std::move(message), at, {}, 0};
}

// Drops the whole window, so it may be called only when position_ has reached end_: unread bytes
// would be lost. Gives 0 at the end of the source.
IoResult<std::size_t> BufferedReader::refill() {
  base_ += end_;
  position_ = 0;
  end_ = 0;
  if (const auto held = source_.held(); held.data() != nullptr && held.size() <= capacity_) {
    // The source's own memory serves as the window. With 10 bytes held and base_ at 12, data_
    // stops at byte 10 and end_ is 0.
    data_ = held.data() + std::min<std::uint64_t>(base_, held.size());
    end_ = base_ < held.size() ? held.size() - static_cast<std::size_t>(base_) : 0;
    return end_;
  }
  if (!buffer_) buffer_.reset(new std::byte[capacity_]);
  data_ = buffer_.get();
  auto count = source_.read_at(base_, buffer_.get(), fill_);
  // A shorter fill set by skip() holds for one read only.
  fill_ = capacity_;
  if (!count) {
    count.error().offset = base_;
    return std::unexpected(std::move(count.error()));
  }
  end_ = *count;
  return *count;
}

IoStatus BufferedReader::read_slow(void* data, std::size_t size) {
  // Taken first, because a short read still consumes the bytes it got.
  const std::uint64_t start = offset();
  auto count = read_up_to(data, size);
  if (!count) return std::unexpected(std::move(count.error()));
  if (*count < size) return std::unexpected(end_of_data(start, size, *count));
  return {};
}

IoResult<std::size_t> BufferedReader::read_up_to(void* data, std::size_t size) {
  auto* out = static_cast<std::byte*>(data);
  std::size_t done = 0;
  while (done < size) {
    if (position_ == end_) {
      auto count = refill();
      if (!count) return std::unexpected(std::move(count.error()));
      if (*count == 0) break;
    }
    const std::size_t take = std::min(size - done, end_ - position_);
    std::memcpy(out + done, data_ + position_, take);
    position_ += take;
    done += take;
  }
  return done;
}

IoStatus BufferedReader::skip(std::uint64_t count) {
  const std::size_t buffered = end_ - position_;
  if (count <= buffered) {
    position_ += static_cast<std::size_t>(count);
    return {};
  }
  const std::uint64_t start = offset();
  // Must come before base_ and position_ change, as it depends on offset().
  const std::uint64_t left = remaining_bound();
  base_ += end_;
  position_ = 0;
  end_ = 0;
  if (count > left) {
    // The reader is left at the source's end: skipping 20 bytes from 90 in a source of 100 stops
    // at 100 and reports 10 left.
    base_ = start + left;
    return std::unexpected(end_of_data(start, count, left));
  }
  base_ = start + count;
  // What follows a skipped run is usually a small item before the next run: a full buffer would
  // mostly hold bytes skipped next (the large animation of bench/run read its whole file through
  // the buffer to find 1,200 key counts; now about an eighth of it).
  fill_ = std::min(capacity_, after_skip_fill);
  return {};
}

IoStatus BufferedReader::read_name(std::string& name) {
  const std::uint64_t start = offset();
  name.clear();
  for (;;) {
    if (position_ == end_) {
      auto count = refill();
      if (!count) return std::unexpected(std::move(count.error()));
      if (*count == 0) {
        IoError error = end_of_data(start, name.size() + 1, name.size());
        error.message = "end of data inside a name (" + std::to_string(name.size()) +
                        " bytes without the closing 0 byte)";
        return std::unexpected(std::move(error));
      }
    }
    const std::byte* first = data_ + position_;
    const auto* zero = static_cast<const std::byte*>(std::memchr(first, 0, end_ - position_));
    // Without a 0 byte the rest of the window is taken and the loop refills, so a name may span
    // several windows.
    const std::size_t take = zero ? static_cast<std::size_t>(zero - first) : end_ - position_;
    name.append(reinterpret_cast<const char*>(first), take);
    position_ += take;
    if (zero) {
      ++position_;
      break;
    }
  }
  // Checked only when whole, since a refill may split a character. On failure the closing 0 byte
  // is already consumed.
  if (!text::is_valid_utf8(name)) {
    return std::unexpected(invalid_data("name is not valid UTF-8", start));
  }
  return {};
}

}  // namespace norvik::io
