#pragma once
// The rules of a path's text, by code unit: char is a POSIX path ('/' separates); char16_t and
// wchar_t are Windows paths ('\' and '/' separate, a drive prefix such as "C:" is no component).
// Plain text rules, the same on every system, so that both are tested everywhere. A name that
// either system may be asked to open (one a file holds) is read by Windows rules, whose roots and
// separators include POSIX ones: `Windows` = true with char.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

namespace norvik::platform {

template <class CharT>
inline constexpr bool windows_path_rules = !std::is_same_v<CharT, char>;

template <class CharT, bool Windows = windows_path_rules<CharT>>
constexpr bool is_separator(CharT c) noexcept {
  return c == CharT('/') || (Windows && c == CharT('\\'));
}

template <class CharT>
constexpr bool is_drive_letter(CharT c) noexcept {
  return (c >= CharT('A') && c <= CharT('Z')) || (c >= CharT('a') && c <= CharT('z'));
}

// True when `path` does not start from the current folder: it starts with a separator ("/etc";
// by Windows rules also "\Assets", the current drive's root, and "\\server\share") or, by
// Windows rules, with a drive ("C:\Assets", and "C:Assets", from that drive's current folder).
template <class CharT, bool Windows = windows_path_rules<CharT>>
constexpr bool is_rooted(std::basic_string_view<CharT> path) noexcept {
  if (!path.empty() && is_separator<CharT, Windows>(path[0])) return true;
  return Windows && path.size() >= 2 && is_drive_letter(path[0]) && path[1] == CharT(':');
}

// True when a name is added to `folder` as it is, with no separator before it: the folder is
// empty or ends with a separator, or, by Windows rules, it is a drive alone ("C:"), which stands
// for that drive's current folder: its names are "C:name" ("C:\name" is in the drive's root).
template <class CharT, bool Windows = windows_path_rules<CharT>>
constexpr bool joins_without_separator(std::basic_string_view<CharT> folder) noexcept {
  if (folder.empty() || is_separator<CharT, Windows>(folder.back())) return true;
  return Windows && folder.size() == 2 && is_drive_letter(folder[0]) && folder[1] == CharT(':');
}

// `name` in `folder`: the folder's text unchanged, a separator ('\' by Windows rules) unless
// joins_without_separator, then the name.
template <class CharT>
std::basic_string<CharT> joined(std::basic_string_view<CharT> folder,
                                std::basic_string_view<CharT> name) {
  std::basic_string<CharT> text(folder);
  if (!joins_without_separator(folder)) {
    text += windows_path_rules<CharT> ? CharT('\\') : CharT('/');
  }
  text += name;
  return text;
}

// The last component, trailing separators and "." components left out; empty when there is
// none (the path is empty, a root, ".", or ends in "..").
template <class CharT>
constexpr std::basic_string_view<CharT> last_component(std::basic_string_view<CharT> path) noexcept {
  if constexpr (windows_path_rules<CharT>) {
    if (path.size() >= 2 && path[1] == CharT(':')) path.remove_prefix(2);
  }
  for (;;) {
    while (!path.empty() && is_separator(path.back())) path.remove_suffix(1);
    // "a/." names "a"; a leading "." stays.
    if (path.size() >= 2 && path.back() == CharT('.') && is_separator(path[path.size() - 2])) {
      path.remove_suffix(1);
      continue;
    }
    break;
  }
  std::size_t start = path.size();
  while (start > 0 && !is_separator(path[start - 1])) --start;
  const auto component = path.substr(start);
  const bool dots = (component.size() == 1 || component.size() == 2) &&
                    component[0] == CharT('.') && component.back() == CharT('.');
  return dots ? std::basic_string_view<CharT>() : component;
}

// The text after the last "." of the last component; nothing when the component has no "." or
// only a leading one; empty when it ends in ".".
template <class CharT>
constexpr std::optional<std::basic_string_view<CharT>> extension(std::basic_string_view<CharT> path) noexcept {
  const auto component = last_component(path);
  const std::size_t dot = component.rfind(CharT('.'));
  if (dot == std::basic_string_view<CharT>::npos || dot == 0) return std::nullopt;
  return component.substr(dot + 1);
}

}  // namespace norvik::platform
