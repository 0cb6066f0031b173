// What a File does the same way on every system: ownership of its handle.
#include "norvik/platform/file.hpp"

namespace norvik::platform {

File::File(File&& other) noexcept : handle_(other.handle_) { other.handle_ = invalid_handle; }

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    (void)close();
    handle_ = other.handle_;
    other.handle_ = invalid_handle;
  }
  return *this;
}

File::~File() { (void)close(); }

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
