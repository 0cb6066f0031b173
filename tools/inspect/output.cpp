#include "output.hpp"

#include "ambrel/escape.hpp"
#include "ambrel/paths.hpp"
#include "norvik/text/unicode.hpp"
#include "norvik/text/utf.hpp"

namespace ambrel::inspect {

// ---- Text --------------------------------------------------------------------------------

TextOut& TextOut::add(Tone tone, std::string_view text) {
  // Empty text is dropped, so it cannot split two neighbouring spans of one tone.
  if (!text.empty()) append_span(spans_, used_, &Span::tone, tone, text);
  return *this;
}

void TextOut::end_line() {
  // The sink sees the spans only for this call; the next line overwrites them.
  sink_.line(std::span(spans_.data(), used_));
  used_ = 0;
}

void PlainText::line(std::span<const Span> spans) {
  for (const Span& span : spans) text_ += span.text;
  text_ += '\n';
}

// ---- Shared ------------------------------------------------------------------------------

std::string quote(std::string_view utf8) {
  std::string out = "\"";
  append_escaped(out, utf8,
                 EscapeRules{.quotes = true,
                             .apostrophes = false,
                             .named_controls = true,
                             .every_unprintable = true,
                             .replace_ill_formed = false});
  out += '"';
  return out;
}

std::string visible(std::string_view utf8) {
  std::string out;
  append_escaped(out, utf8, EscapeRules{});
  return out;
}

std::string path_text(const std::filesystem::path& path) {
  std::string text = path_utf8(path);
  std::size_t pos = 0;
  while (pos < text.size()) {
    const auto c = norvik::text::decode_utf8(text, pos);
    // One such character puts the whole path in quotes; otherwise it is returned unchanged, even
    // when empty.
    if (!c || !norvik::text::is_printable(*c)) return quote(text);
  }
  return text;
}

}  // namespace ambrel::inspect
