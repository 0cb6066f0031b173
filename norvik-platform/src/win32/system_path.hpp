#pragma once
// Paths as the Win32 file-system calls take them at any length.
#include <windows.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace norvik::platform::win32 {

// `path` made absolute as the system makes it (GetFullPathNameW); empty when it cannot.
std::u16string full_path(std::u16string_view path);

// `path` itself, or its extended form ("\\?\...") when it is too long for the system to take as
// it is (long_path_form). A path that needs no change is not copied: a short absolute path costs
// no allocation.
class SystemPath {
 public:
  explicit SystemPath(const wchar_t* path);
  explicit SystemPath(const std::filesystem::path& path) : SystemPath(path.c_str()) {}
  SystemPath(const SystemPath&) = delete;
  SystemPath& operator=(const SystemPath&) = delete;

  const wchar_t* c_str() const noexcept { return extended_ ? extended_->c_str() : path_; }

 private:
  const wchar_t* path_;
  std::optional<std::wstring> extended_;
};

}  // namespace norvik::platform::win32
