/*
 * Cuts the last component and the extension out of a path's text, and turns names and paths into
 * UTF-8 that can be shown. last_component does the cutting: extension searches its result,
 * source_format_of looks that extension up, and display_name converts the component. quoted and
 * escape_controls share append_escaped for single characters, but quoted sends it every
 * well-formed character and escape_controls the control characters alone. last_component and
 * extension return views into the caller's text, so that text must outlive them.
 */
#include "paths.hpp"

#include <cwchar>

#include "native_text.hpp"
#include "norvik/text/unicode.hpp"
#include "norvik/text/utf.hpp"

namespace ambrel {
namespace {

// Chosen by the character type, not by the platform of the build: char16_t and wchar_t paths get
// the Windows rules, char paths do not.
template <class CharT>
constexpr bool windows_rules = !std::is_same_v<CharT, char>;

template <class CharT>
bool is_separator(CharT c) {
  return c == CharT('/') || (windows_rules<CharT> && c == CharT('\\'));
}

char hex_digit(unsigned value) { return "0123456789abcdef"[value & 0xf]; }

void append_hex(std::string& out, std::uint32_t value) {
  char digits[8];
  std::size_t count = 0;
  // Digits come out lowest first and are reversed afterwards; testing at the end makes 0 give "0".
  // A 32-bit value fills at most the 8 places.
  do {
    digits[count++] = hex_digit(value);
    value >>= 4;
  } while (value != 0);
  while (count > 0) out += digits[--count];
}

void append_escaped(std::string& out, char32_t c) {
  switch (c) {
    case U'\\': out += "\\\\"; return;
    case U'"': out += "\\\""; return;
    case U'\'': out += "\\'"; return;
    case U'\t': out += "\\t"; return;
    case U'\r': out += "\\r"; return;
    case U'\n': out += "\\n"; return;
    case U'\0': out += "\\0"; return;
    default: break;
  }
  if (!norvik::text::is_printable(c) || norvik::text::is_combining_mark(c)) {
    out += "\\u{";
    append_hex(out, static_cast<std::uint32_t>(c));
    out += '}';
  } else {
    norvik::text::append_utf8(out, c);
  }
}

bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

std::u16string_view as_utf16(std::u16string_view text) { return text; }
#if WCHAR_MAX == 0xFFFF
std::u16string_view as_utf16(std::wstring_view text) {
  return {reinterpret_cast<const char16_t*>(text.data()), text.size()};
}
#endif

}  // namespace

template <class CharT>
std::basic_string_view<CharT> last_component(std::basic_string_view<CharT> path) {
  // Both "C:\a" and the drive-relative "C:a" give "a"; "C:" alone leaves nothing.
  if constexpr (windows_rules<CharT>) {
    // A drive prefix ("C:") is not a component.
    if (path.size() >= 2 && path[1] == CharT(':')) path.remove_prefix(2);
  }
  // Trailing separators and "." components can alternate, so stripping repeats until neither is
  // left: "a/./" becomes "a/.", then "a/", then "a".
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
  // These point to a directory without naming it, so they count as no component, and extension
  // then finds nothing either.
  if (equals_ascii(component, ".") || equals_ascii(component, "..")) return {};
  return component;
}

template <class CharT>
std::optional<std::basic_string_view<CharT>> extension(std::basic_string_view<CharT> path) {
  const auto component = last_component(path);
  const std::size_t dot = component.rfind(CharT('.'));
  // A leading dot starts a name, not an extension: ".gz" has none, "a.tar.gz" has "gz", and "a."
  // has an empty one, which is not the same as none.
  if (dot == std::basic_string_view<CharT>::npos || dot == 0) return std::nullopt;
  return component.substr(dot + 1);
}

template <class CharT>
const SourceFormat* source_format_of(std::basic_string_view<CharT> path) {
  const auto found = extension(path);
  return found ? find_source_format(*found) : nullptr;
}

template <class CharT>
std::string display_name(std::basic_string_view<CharT> path) {
  const auto component = last_component(path);
  if constexpr (std::is_same_v<CharT, char>) {
    return norvik::text::utf8_lossy(component);
  } else {
    return norvik::text::utf16_to_utf8_lossy(as_utf16(component));
  }
}

// Backslashes and quotes pass unchanged because append_escaped, which would escape them, is
// reached by control characters alone.
std::string escape_controls(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  std::size_t pos = 0;
  while (pos < utf8.size()) {
    const std::size_t start = pos;
    const auto c = norvik::text::decode_utf8(utf8, pos);
    if (!c) {
      norvik::text::append_utf8(out, U'\uFFFD');
    } else if (is_control(*c)) {
      append_escaped(out, *c);
    } else {
      out.append(utf8.substr(start, pos - start));
    }
  }
  return out;
}

template <class CharT>
std::string quoted(std::basic_string_view<CharT> path) {
  std::string out = "\"";
  if constexpr (std::is_same_v<CharT, char>) {
    std::size_t pos = 0;
    while (pos < path.size()) {
      const std::size_t start = pos;
      if (const auto c = norvik::text::decode_utf8(path, pos)) {
        append_escaped(out, *c);
      } else {
        // Each byte of an ill-formed sequence is shown separately with two digits: a lone 0xFF
        // gives \x{ff}.
        for (std::size_t i = start; i < pos; ++i) {
          out += "\\x{";
          const auto byte = static_cast<unsigned char>(path[i]);
          out += hex_digit(byte >> 4u);
          out += hex_digit(byte);
          out += '}';
        }
      }
    }
  } else {
    const std::u16string_view units = as_utf16(path);
    for (std::size_t i = 0; i < units.size(); ++i) {
      const char32_t unit = units[i];
      const bool high = unit >= 0xD800 && unit <= 0xDBFF;
      if (high && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
        // Joins the pair into one code point: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
        // The extra step over the low half keeps it from being read again as unpaired.
        append_escaped(out, 0x10000 + ((unit - 0xD800) << 10) + (units[i + 1] - 0xDC00));
        ++i;
      } else if (unit >= 0xD800 && unit <= 0xDFFF) {
        // An unpaired surrogate has no UTF-8 form, so it goes straight to hex and never reaches
        // append_utf8.
        out += "\\u{";
        append_hex(out, static_cast<std::uint32_t>(unit));
        out += '}';
      } else {
        append_escaped(out, unit);
      }
    }
  }
  out += '"';
  return out;
}

// Templates defined in a source file need explicit instantiation before other files can link to
// them. wchar_t joins only where it is 16 bits wide, since as_utf16 has no overload for a wider
// one.
#define AMBREL_PATH_TEXT_FOR(CharT)                                                           \
  template std::basic_string_view<CharT> last_component(std::basic_string_view<CharT>);      \
  template std::optional<std::basic_string_view<CharT>> extension(                           \
      std::basic_string_view<CharT>);                                                        \
  template const SourceFormat* source_format_of(std::basic_string_view<CharT>);              \
  template std::string display_name(std::basic_string_view<CharT>);                          \
  template std::string quoted(std::basic_string_view<CharT>);

AMBREL_PATH_TEXT_FOR(char)
AMBREL_PATH_TEXT_FOR(char16_t)
#if WCHAR_MAX == 0xFFFF
AMBREL_PATH_TEXT_FOR(wchar_t)
#endif

}  // namespace ambrel
