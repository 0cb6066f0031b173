#pragma once
// What the programs read from a path's text: its last component, its extension, whether it
// names a source file, and the forms it is shown in.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "ambrel/formats.hpp"

namespace ambrel {

// Path text rules by code unit: char is a POSIX path ('/' separates); char16_t and wchar_t are
// Windows paths ('\' and '/' separate, a drive prefix such as "C:" is no component).

// The last component, trailing separators and "." components left out; empty when there is
// none (the path is empty, a root, ".", or ends in "..").
template <class CharT>
std::basic_string_view<CharT> last_component(std::basic_string_view<CharT> path);

// The text after the last "." of the last component; nothing when the component has no "." or
// only a leading one; empty when it ends in ".".
template <class CharT>
std::optional<std::basic_string_view<CharT>> extension(std::basic_string_view<CharT> path);

// The source format whose extension the path has, exactly (see find_source_format), or nullptr.
template <class CharT>
const SourceFormat* source_format_of(std::basic_string_view<CharT> path);

inline const SourceFormat* source_format_of(const std::filesystem::path& path) {
  return source_format_of(std::basic_string_view(path.native()));
}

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
