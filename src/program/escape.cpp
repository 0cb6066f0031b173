/*
 * Appends text to a string, replacing the characters that an EscapeRules selects by escapes. The
 * string form copies runs of plain bytes whole, decodes what stops a run, and passes each decoded
 * character to the single-character form; bytes that do not decode it handles itself. plain must
 * refuse every byte the single-character form would escape, or a run would carry it through
 * unescaped.
 */
#include "ambrel/escape.hpp"

#include <cstdint>

#include "norvik/text/unicode.hpp"
#include "norvik/text/utf.hpp"

namespace ambrel {
namespace {

constexpr const char* hex_digits = "0123456789abcdef";

void append_hex(std::string& out, std::uint32_t value) {
  char digits[8];
  std::size_t count = 0;
  do {
    digits[count++] = hex_digits[value & 0xF];
    value >>= 4;
  } while (value != 0);
  while (count > 0) out += digits[--count];
}

bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

// A byte that always stands for itself: printable ASCII that the rules leave alone.
bool plain(char b, const EscapeRules& rules) {
  // Bytes from 0x80 up fail whether char is signed (negative, so below 0x20) or unsigned (above
  // 0x7E), which sends them to the decoder.
  if (b < 0x20 || b > 0x7E) return false;
  if (rules.quotes && (b == '\\' || b == '"')) return false;
  return !(rules.apostrophes && b == '\'');
}

}  // namespace

void append_code_escape(std::string& out, char32_t c) {
  out += "\\u{";
  append_hex(out, static_cast<std::uint32_t>(c));
  out += '}';
}

void append_escaped(std::string& out, char32_t c, const EscapeRules& rules) {
  if (rules.quotes && (c == U'\\' || c == U'"')) {
    out += '\\';
    out += static_cast<char>(c);
    return;
  }
  if (rules.apostrophes && c == U'\'') {
    out += "\\'";
    return;
  }
  if (rules.named_controls) {
    switch (c) {
      case U'\t': out += "\\t"; return;
      case U'\r': out += "\\r"; return;
      case U'\n': out += "\\n"; return;
      case U'\0': out += "\\0"; return;
      default: break;
    }
  }
  const bool escaped = rules.every_unprintable
                           ? !norvik::text::is_printable(c) || norvik::text::is_combining_mark(c)
                           : is_control(c);
  if (escaped) {
    append_code_escape(out, c);
  } else {
    norvik::text::append_utf8(out, c);
  }
}

void append_escaped(std::string& out, std::string_view utf8, const EscapeRules& rules) {
  std::size_t pos = 0;
  while (pos < utf8.size()) {
    // Plain ASCII, the bulk of most names, goes in runs (a name of a megabyte is no rarity in
    // hostile files).
    const std::size_t run_start = pos;
    while (pos < utf8.size() && plain(utf8[pos], rules)) ++pos;
    out.append(utf8.substr(run_start, pos - run_start));
    // The run may have used up the text, and decode_utf8 needs a byte to read.
    if (pos == utf8.size()) break;
    const std::size_t start = pos;
    const auto c = norvik::text::decode_utf8(utf8, pos);
    if (c) {
      append_escaped(out, *c, rules);
    } else if (rules.replace_ill_formed) {
      norvik::text::append_utf8(out, U'\uFFFD');
    } else {
      // start to pos spans what decode_utf8 rejected; the outer loop ends only because pos moves
      // forward on a failure too.
      for (std::size_t i = start; i < pos; ++i) {
        const auto byte = static_cast<unsigned char>(utf8[i]);
        out += "\\x{";
        out += hex_digits[byte >> 4];
        out += hex_digits[byte & 0xF];
        out += '}';
      }
    }
  }
}

}  // namespace ambrel
