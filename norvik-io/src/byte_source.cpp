#include "norvik/io/byte_source.hpp"

#include <algorithm>
#include <cstring>
#include <string>

namespace norvik::io {

IoError os_error(const platform::OsError& error, std::string context) {
  return IoError{IoErrorKind::Os, error.message, std::nullopt, std::move(context), error.code};
}

IoError source_changed(std::optional<std::uint64_t> offset, std::string_view what) {
  return IoError{IoErrorKind::EndOfData,
                 "the file changed while it was converted (" + std::string(what) + ")", offset,
                 {}, 0};
}

namespace {

// Up to `size` bytes of `bytes` from `offset`: fewer at its end, none past it.
std::size_t copy_from(std::span<const std::byte> bytes, std::uint64_t offset, void* data,
                      std::size_t size) {
  if (offset >= bytes.size()) return 0;
  const std::size_t count = std::min<std::uint64_t>(size, bytes.size() - offset);
  if (count != 0) std::memcpy(data, bytes.data() + offset, count);
  return count;
}

}  // namespace

IoResult<std::size_t> MemorySource::read_at(std::uint64_t offset, void* data, std::size_t size) {
  return copy_from(bytes_, offset, data, size);
}

IoResult<FileSource> FileSource::open(const std::filesystem::path& path) {
  platform::FileStamp stamp;
  auto file = platform::File::open_read(path, &stamp);
  if (!file) return std::unexpected(os_error(file.error(), "opening the file"));
  FileSource source(std::move(*file), path, stamp);
  if (source.opened_.size != 0 && source.opened_.size <= held_limit) {
    const auto size = static_cast<std::size_t>(source.opened_.size);
    source.held_.reset(new std::byte[size]);
    auto got = source.read_file(0, source.held_.get(), size);
    if (!got) return std::unexpected(std::move(got.error()));
    // A file cut short meanwhile holds what it still had; readers find the data ending there.
    source.held_size_ = *got;
  }
  return source;
}

IoStatus FileSource::check_unchanged() {
  auto now = platform::stamp_of(path_, platform::Links::Follow);
  if (!now) return std::unexpected(os_error(now.error(), "examining the file again"));
  if (!*now) return std::unexpected(source_changed(std::nullopt, "it is no longer there"));
  if ((*now)->identity != opened_.identity) {
    return std::unexpected(source_changed(std::nullopt, "another file took its name"));
  }
  if (**now != opened_) return std::unexpected(source_changed(std::nullopt, "it was written meanwhile"));
  return {};
}

IoResult<std::size_t> FileSource::read_at(std::uint64_t offset, void* data, std::size_t size) {
  if (held_) return copy_from(held(), offset, data, size);
  return read_file(offset, data, size);
}

IoResult<std::size_t> FileSource::read_file(std::uint64_t offset, void* data, std::size_t size) {
  std::size_t done = 0;
  // A regular file gives all that is there in one read, up to its size when opened; the loop
  // only matters for reads the system splits (over its largest single read).
  const std::uint64_t end = opened_.size;
  while (done < size && offset + done < end) {
    auto count = file_.read_at(offset + done, static_cast<std::byte*>(data) + done, size - done);
    if (!count) return std::unexpected(os_error(count.error()));
    if (*count == 0) break;
    done += *count;
  }
  return done;
}

}  // namespace norvik::io
