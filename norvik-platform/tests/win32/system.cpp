// The Windows side of the tests' requests to the system (test_support.hpp).
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "../test_support.hpp"
#include "norvik/text/utf.hpp"

namespace norvik::platform::testing {

// Only setting is asserted: removing a variable that does not exist fails too, and ScopedVariable
// asks for that when there was none before.
void set_variable(const char* name, const std::optional<std::string>& value) {
  const fs::path wide_name(name);
  if (value) {
    const std::u16string units = text::utf8_to_utf16(*value);
    // wchar_t is 16 bits here, so each UTF-16 unit is copied as it is, surrogate pairs included.
    const std::wstring wide(units.begin(), units.end());
    ASSERT_TRUE(::SetEnvironmentVariableW(wide_name.c_str(), wide.c_str()));
  } else {
    ::SetEnvironmentVariableW(wide_name.c_str(), nullptr);
  }
}

void set_variable_not_unicode(const char* name) {
  const std::wstring broken = std::wstring(L"x") + wchar_t(0xDC00);
  ASSERT_TRUE(::SetEnvironmentVariableW(fs::path(name).c_str(), broken.c_str()));
}

void hide(const fs::path& path) {
  ASSERT_TRUE(::SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM));
}

// The attributes read are the link's own, so a link whose target does not exist still returns
// true.
bool make_symbolic_link(const fs::path& target, const fs::path& link, bool to_folder) {
  // Lets a process without elevation create links when Developer Mode is on.
  DWORD flags = SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE;
  if (to_folder) flags |= SYMBOLIC_LINK_FLAG_DIRECTORY;
  // Wine reports success and creates nothing: the link must be there to count.
  return ::CreateSymbolicLinkW(link.c_str(), target.c_str(), flags) &&
         ::GetFileAttributesW(link.c_str()) != INVALID_FILE_ATTRIBUTES;
}

fs::path null_device() { return L"NUL"; }

}  // namespace norvik::platform::testing
