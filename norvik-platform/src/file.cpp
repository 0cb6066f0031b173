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

}  // namespace norvik::platform
