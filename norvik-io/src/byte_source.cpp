#include "norvik/io/byte_source.hpp"

#include <algorithm>
#include <cstring>


namespace norvik::io {

IoError os_error(const platform::OsError& error, std::string context) {
  return IoError{IoErrorKind::Os, error.message, std::nullopt, std::move(context), error.code};
}

IoResult<std::size_t> MemorySource::read(void* data, std::size_t size) {
  const std::size_t count = std::min(size, bytes_.size() - position_);
  if (count != 0) std::memcpy(data, bytes_.data() + position_, count);
  position_ += count;
  return count;
}

IoResult<std::uint64_t> MemorySource::skip(std::uint64_t count) {
  const std::size_t taken = static_cast<std::size_t>(std::min<std::uint64_t>(count, bytes_.size() - position_));
  position_ += taken;
  return taken;
}

IoResult<FileSource> FileSource::open(const std::filesystem::path& path) {
  auto file = platform::File::open_read(path);
  if (!file) return std::unexpected(os_error(file.error(), "opening the file"));
  auto size = file->size();
  if (!size) return std::unexpected(os_error(size.error(), "opening the file"));
  return FileSource(std::move(*file), *size);
}

IoResult<std::size_t> FileSource::read(void* data, std::size_t size) {
  auto count = file_.read(data, size);
  if (!count) return std::unexpected(os_error(count.error()));
  position_ += *count;
  return *count;
}

IoResult<std::uint64_t> FileSource::skip(std::uint64_t count) {
  // The file may have changed since it was opened: ask for its size now.
  auto size = file_.size();
  if (!size) return std::unexpected(os_error(size.error()));
  size_ = *size;
  const std::uint64_t taken = std::min(count, size_ > position_ ? size_ - position_ : 0);
  if (auto moved = file_.skip(taken); !moved) return std::unexpected(os_error(moved.error()));
  position_ += taken;
  return taken;
}

}  // namespace norvik::io
