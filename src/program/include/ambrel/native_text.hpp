#pragma once
// Comparisons of native strings (bytes on Linux, UTF-16 on Windows) with ASCII words.
#include <string_view>

namespace ambrel {

// Compares unit by unit: the same length and each unit equal to the ASCII character.
template <class CharT>
bool equals_ascii(std::basic_string_view<CharT> text, std::string_view ascii) {
  if (text.size() != ascii.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != static_cast<CharT>(ascii[i])) return false;
  }
  return true;
}

// The same, ASCII letter case in `text` aside: `lower_word` is in lower case.
template <class CharT>
bool equals_ascii_ignoring_case(std::basic_string_view<CharT> text, std::string_view lower_word) {
  if (text.size() != lower_word.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const CharT unit =
        text[i] >= CharT('A') && text[i] <= CharT('Z') ? CharT(text[i] - 'A' + 'a') : text[i];
    if (unit != static_cast<CharT>(lower_word[i])) return false;
  }
  return true;
}

template <class CharT>
bool starts_with_ascii(std::basic_string_view<CharT> text, std::string_view ascii) {
  return text.size() >= ascii.size() && equals_ascii(text.substr(0, ascii.size()), ascii);
}

}  // namespace ambrel
