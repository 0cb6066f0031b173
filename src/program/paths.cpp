/*
 * Turns native path text into UTF-8 for showing. native_utf8 converts by character type,
 * display_name applies it to the last component, and quoted and escape_controls leave the escaping
 * to append_escaped, each with its own rules. quoted hands byte text over whole, but joins UTF-16
 * units into code points first and passes them on one at a time.
 */
#include "ambrel/paths.hpp"

#include <cwchar>

#include "ambrel/escape.hpp"
#include "ambrel/native_text.hpp"
#include "norvik/text/utf.hpp"

namespace ambrel {
namespace {

// How a quoted path shows its characters.
constexpr EscapeRules quoted_rules{.quotes = true,
                                   .apostrophes = true,
                                   .named_controls = true,
                                   .every_unprintable = true,
                                   .replace_ill_formed = false};

// Lets the templates treat char16_t and 16-bit wchar_t alike; the result views the same units, so
// the caller's text must stay alive.
std::u16string_view as_utf16(std::u16string_view text) { return text; }
#if WCHAR_MAX == 0xFFFF
std::u16string_view as_utf16(std::wstring_view text) {
  return {reinterpret_cast<const char16_t*>(text.data()), text.size()};
}
#endif

}  // namespace

template <class CharT>
std::string native_utf8(std::basic_string_view<CharT> text) {
  if constexpr (std::is_same_v<CharT, char>) {
    return norvik::text::utf8_lossy(text);
  } else {
    return norvik::text::utf16_to_utf8_lossy(as_utf16(text));
  }
}

template <class CharT>
std::string display_name(std::basic_string_view<CharT> path) {
  return native_utf8(last_component(path));
}

std::string escape_controls(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  append_escaped(out, utf8,
                 EscapeRules{.quotes = false,
                             .apostrophes = false,
                             .named_controls = true,
                             .every_unprintable = false,
                             .replace_ill_formed = true});
  return out;
}

template <class CharT>
std::string quoted(std::basic_string_view<CharT> path) {
  std::string out = "\"";
  if constexpr (std::is_same_v<CharT, char>) {
    append_escaped(out, path, quoted_rules);
  } else {
    const std::u16string_view units = as_utf16(path);
    for (std::size_t i = 0; i < units.size(); ++i) {
      const char32_t unit = units[i];
      const bool high = unit >= 0xD800 && unit <= 0xDBFF;
      if (high && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
        // For D834 DD1E this gives 0x10000 + 0xD000 + 0x11E = 0x1D11E, so the rules judge the real
        // character and not its halves.
        append_escaped(out, 0x10000 + ((unit - 0xD800) << 10) + (units[i + 1] - 0xDC00),
                       quoted_rules);
        ++i;
      } else if (unit >= 0xD800 && unit <= 0xDFFF) {
        append_code_escape(out, unit);
      } else {
        append_escaped(out, unit, quoted_rules);
      }
    }
  }
  out += '"';
  return out;
}

// Callers in other files can link only to the character types instantiated below, so a new one
// needs a line here and, unless it is char, an as_utf16 overload.
#define AMBREL_PATH_TEXT_FOR(CharT)                                                           \
  template std::string native_utf8(std::basic_string_view<CharT>);                           \
  template std::string display_name(std::basic_string_view<CharT>);                          \
  template std::string quoted(std::basic_string_view<CharT>);

AMBREL_PATH_TEXT_FOR(char)
AMBREL_PATH_TEXT_FOR(char16_t)
#if WCHAR_MAX == 0xFFFF
AMBREL_PATH_TEXT_FOR(wchar_t)
#endif

}  // namespace ambrel
