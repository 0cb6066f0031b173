// What a File does the same way on every system: ownership of its handle; a ReplacingGroup's
// list of files.
#include "norvik/platform/file.hpp"

namespace norvik::platform {

// The source is left with `invalid_handle`, so its destructor closes nothing.
File::File(File&& other) noexcept : handle_(other.handle_) { other.handle_ = invalid_handle; }

File& File::operator=(File&& other) noexcept {
  // Moving a file onto itself must not close the handle it is about to keep.
  if (this != &other) {
    (void)close();
    handle_ = other.handle_;
    other.handle_ = invalid_handle;
  }
  return *this;
}

File::~File() { (void)close(); }

void ReplacingGroup::add(ReplacingFile file, std::filesystem::path target) {
  // A commit empties `entries_` but keeps its results, which last at most until the next group's
  // first file arrives.
  if (entries_.empty()) results_.clear();
  // Asked before the move below, which clears the flag in `file`.
  const bool named = file.has_temporary_name();
  entries_.push_back({std::move(file), std::move(target)});  // on failure, `file` is discarded
  try {
    results_.emplace_back();
  } catch (...) {
    // Entry i and result i belong to the same file, so both lists must stay equally long.
    entries_.pop_back();
    throw;
  }
  named_ += named ? 1 : 0;
}

void ReplacingGroup::reserve(std::size_t files) {
  entries_.reserve(files);
  results_.reserve(files);
}

void ReplacingGroup::move_to(ReplacingGroup& other) {
  // `add` counts the temporary names again for `other`.
  for (Entry& entry : entries_) other.add(std::move(entry.file), std::move(entry.target));
  entries_.clear();
  named_ = 0;
}

std::span<const OsResult<void>> ReplacingGroup::commit() noexcept {
  // Zero when the files were already committed one by one, as POSIX does for a single file; the
  // loop then places nothing.
  const std::size_t places = begin_commit();
  for (std::size_t i = 0; i < places; ++i) place(i);
  return finish_commit();
}

std::string_view kind_text(FileKind kind) noexcept {
  switch (kind) {
    case FileKind::Regular: return "a regular file";
    case FileKind::Folder: return "a folder";
    case FileKind::SymbolicLink: return "a symbolic link";
    case FileKind::Pipe: return "a pipe (FIFO)";
    case FileKind::Socket: return "a socket";
    case FileKind::CharacterDevice: return "a character device";
    case FileKind::BlockDevice: return "a block device";
    case FileKind::Other: break;
  }
  return "not a regular file";
}

}  // namespace norvik::platform
