#pragma once
// Where a reader's bytes come from: a file or a block of memory, read through the same code.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "norvik/io/io_error.hpp"
#include "norvik/platform/file.hpp"

namespace norvik::io {

class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Reads up to `size` bytes starting at byte `offset`; fewer only where the data ends (0 at or
  // past the end). A source keeps no position: readers name where they read, so that several
  // can walk one source at once (a model's positions beside its blend-shape deltas).
  virtual IoResult<std::size_t> read_at(std::uint64_t offset, void* data, std::size_t size) = 0;
  // Total size in bytes, as it was when the source was opened.
  virtual std::uint64_t size() const = 0;
  // Every byte of the source, where it holds them in memory (a null span otherwise): readers
  // then read them where they lie.
  virtual std::span<const std::byte> held() const { return {}; }
  // The file the bytes come from, as it was when opened; none for bytes in memory.
  virtual const platform::FileStamp* opened_as() const { return nullptr; }
  // Fails with "the file changed while it was converted" when the file is no longer what it was
  // when opened: another file at its path (or none), or its size or times changed. Bytes in
  // memory never change.
  virtual IoStatus check_unchanged() { return {}; }
};

class MemorySource final : public ByteSource {
 public:
  explicit MemorySource(std::span<const std::byte> bytes) noexcept : bytes_(bytes) {}
  MemorySource(const void* data, std::size_t size) noexcept
      : bytes_(static_cast<const std::byte*>(data), size) {}
  IoResult<std::size_t> read_at(std::uint64_t offset, void* data, std::size_t size) override;
  std::uint64_t size() const override { return bytes_.size(); }
  std::span<const std::byte> held() const override { return bytes_; }

 private:
  std::span<const std::byte> bytes_;
};

// A file opened for reading only, shared with other processes; closed when destroyed. Another
// program may change the file meanwhile: what was read stays what it was, and a read past a new,
// shorter end finds fewer bytes (readers report that as the data ending). A file of at most
// held_limit bytes is read whole at once, in one read, and held.
class FileSource final : public ByteSource {
 public:
  static constexpr std::uint64_t held_limit = std::uint64_t{256} << 10;

  static IoResult<FileSource> open(const std::filesystem::path& path);
  IoResult<std::size_t> read_at(std::uint64_t offset, void* data, std::size_t size) override;
  std::uint64_t size() const override { return opened_.size; }
  std::span<const std::byte> held() const override {
    return held_ ? std::span<const std::byte>(held_.get(), held_size_) : std::span<const std::byte>();
  }
  const platform::FileStamp* opened_as() const override { return &opened_; }
  // The file its path names now, links followed, compared with the open file's stamp at open.
  IoStatus check_unchanged() override;

 private:
  FileSource(platform::File file, std::filesystem::path path, platform::FileStamp opened)
      : file_(std::move(file)), path_(std::move(path)), opened_(opened) {}
  IoResult<std::size_t> read_file(std::uint64_t offset, void* data, std::size_t size);

  platform::File file_;
  std::filesystem::path path_;
  platform::FileStamp opened_;
  std::unique_ptr<std::byte[]> held_;
  std::size_t held_size_ = 0;
};

// The error for a source that no longer holds what was found in it when it was read: it was cut
// short, its values changed, or it was written or replaced (another program writes it). That
// file fails; nothing else does. `offset`: where the change showed, when a read found it.
IoError source_changed(std::optional<std::uint64_t> offset, std::string_view what);

// The IoError for a failure the operating system reported.
IoError os_error(const platform::OsError& error, std::string context = {});

}  // namespace norvik::io
