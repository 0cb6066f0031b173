#pragma once
// What the programs read from a path's text: its last component and extension (the platform's
// rules), and the forms it is shown in.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "norvik/platform/path_text.hpp"

namespace ambrel {

using norvik::platform::extension;
using norvik::platform::last_component;

// Text in the system's own units (a path, an argument) as UTF-8, every invalid sequence
// replaced by U+FFFD.
template <class CharT>
std::string native_utf8(std::basic_string_view<CharT> text);

// The whole path as UTF-8, as native_utf8 makes it.
inline std::string path_utf8(const std::filesystem::path& path) {
  return native_utf8(std::basic_string_view(path.native()));
}

// The last component as UTF-8, every invalid sequence replaced by U+FFFD.
template <class CharT>
std::string display_name(std::basic_string_view<CharT> path);

inline std::string display_name(const std::filesystem::path& path) {
  return display_name(std::basic_string_view(path.native()));
}

// A name as the console lines show it: control characters (U+0000 to U+001F, U+007F, U+0080 to
// U+009F) escaped as `quoted` escapes them (\t, \r, \n, \0, otherwise \u{hex}), so that a name
// can neither steer the terminal nor break a line; every other character as it is. The text is
// UTF-8; an ill-formed sequence shows as U+FFFD.
std::string escape_controls(std::string_view utf8);

// The path in double quotes with \\, \", \', \t, \r, \n and \0 escaped; other characters that
// are not printable or are combining marks, and unpaired surrogates, as \u{hex}; bytes that are
// not UTF-8 as \x{hh}.
template <class CharT>
std::string quoted(std::basic_string_view<CharT> path);

inline std::string quoted(const std::filesystem::path& path) {
  return quoted(std::basic_string_view(path.native()));
}

}  // namespace ambrel
