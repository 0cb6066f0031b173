#pragma once
// Where a reader's bytes come from: a file or a block of memory, read through the same code.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>

#include "norvik/io/io_error.hpp"
#include "norvik/platform/file.hpp"

namespace norvik::io {

class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Reads up to `size` bytes; 0 means the data has ended.
  virtual IoResult<std::size_t> read(void* data, std::size_t size) = 0;
  // Moves forward by up to `count` bytes and returns how many there were (fewer at the end).
  virtual IoResult<std::uint64_t> skip(std::uint64_t count) = 0;
  // Total size in bytes, when the source knows it.
  virtual std::optional<std::uint64_t> size() const = 0;
};

class MemorySource final : public ByteSource {
 public:
  explicit MemorySource(std::span<const std::byte> bytes) noexcept : bytes_(bytes) {}
  MemorySource(const void* data, std::size_t size) noexcept
      : bytes_(static_cast<const std::byte*>(data), size) {}
  IoResult<std::size_t> read(void* data, std::size_t size) override;
  IoResult<std::uint64_t> skip(std::uint64_t count) override;
  std::optional<std::uint64_t> size() const override { return bytes_.size(); }

 private:
  std::span<const std::byte> bytes_;
  std::size_t position_ = 0;
};

// A file opened for reading only, shared with other processes; closed when destroyed.
class FileSource final : public ByteSource {
 public:
  static IoResult<FileSource> open(const std::filesystem::path& path);
  IoResult<std::size_t> read(void* data, std::size_t size) override;
  IoResult<std::uint64_t> skip(std::uint64_t count) override;
  std::optional<std::uint64_t> size() const override { return size_; }

 private:
  FileSource(platform::File file, std::uint64_t size) : file_(std::move(file)), size_(size) {}
  platform::File file_;
  std::uint64_t size_ = 0;
  std::uint64_t position_ = 0;
};

// The IoError for a failure the operating system reported.
IoError os_error(const platform::OsError& error, std::string context = {});

}  // namespace norvik::io
