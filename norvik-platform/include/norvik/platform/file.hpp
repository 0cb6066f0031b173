#pragma once
// Files: reading shared, writing into a temporary file that replaces its target when complete.
#include <cstddef>
#include <cstdint>
#include <filesystem>

#include "norvik/platform/os_error.hpp"

namespace norvik::platform {

// An open file. Move-only; the destructor closes it (use close() to see the close error).
class File {
 public:
  File() noexcept = default;
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File();

  // Opens for reading only; other processes may read, write or delete the file meanwhile.
  static OsResult<File> open_read(const std::filesystem::path& path);
  // Creates a new, empty file for writing in the folder of `target`, with a name no other file
  // has; its path is stored in `temp_path`. Other processes may read, write or delete it.
  static OsResult<File> create_temp_beside(const std::filesystem::path& target,
                                           std::filesystem::path& temp_path);

  bool is_open() const noexcept { return handle_ != invalid_handle; }

  // Reads up to `size` bytes at byte `offset`; 0 means end of file. Interrupted reads are
  // retried. Reads and writes name their offset: a File keeps no position of its own.
  OsResult<std::size_t> read_at(std::uint64_t offset, void* data, std::size_t size) noexcept;
  // Writes up to `size` bytes at byte `offset` and returns how many were taken (possibly fewer,
  // even 0); writing past the end extends the file (a gap reads as zeros). Interrupted writes
  // are retried.
  OsResult<std::size_t> write_at(std::uint64_t offset, const void* data, std::size_t size) noexcept;
  // Size of the file now.
  OsResult<std::uint64_t> size() noexcept;
  OsResult<void> close() noexcept;

 private:
  static constexpr std::intptr_t invalid_handle = -1;
  explicit File(std::intptr_t handle) noexcept : handle_(handle) {}
  std::intptr_t handle_ = invalid_handle;
};

// Fails with the system's access-denied error when `path` exists and is read-only
// (on POSIX: exists and is not writable by this process). Succeeds when it does not exist.
OsResult<void> check_replaceable(const std::filesystem::path& path);
// Moves `from` onto `to`, replacing `to` if it exists.
OsResult<void> replace_file(const std::filesystem::path& from, const std::filesystem::path& to);
// Removes a file; failures are ignored (used to clean up temporaries).
void remove_file(const std::filesystem::path& path) noexcept;

}  // namespace norvik::platform
