#pragma once
// Text from outside (a name inside a file, a path, a crash report) as the programs show it: with
// escapes, so that it can neither steer a terminal nor pass for other text.
#include <string>
#include <string_view>

namespace ambrel {

// What is escaped. A character that is escaped and has no name of its own shows as \u{hex}.
struct EscapeRules {
  bool quotes = false;           // the backslash and the double quote, as \\ and \"
  bool apostrophes = false;      // the apostrophe, as \'
  bool named_controls = false;   // tab, carriage return, line feed and NUL as \t, \r, \n, \0
  bool every_unprintable = true; // every character that does not print and every combining mark;
                                 // otherwise control characters (U+0000 to U+001F, U+007F to
                                 // U+009F) alone
  bool replace_ill_formed = false;  // an ill-formed UTF-8 sequence as U+FFFD; otherwise each
                                    // of its bytes as \x{hh}
};

// Appends `utf8` to `out`, escaped by `rules`.
void append_escaped(std::string& out, std::string_view utf8, const EscapeRules& rules);
// Appends one character, escaped by `rules`.
void append_escaped(std::string& out, char32_t c, const EscapeRules& rules);
// Appends \u{hex} for `c`, whatever it is (an unpaired surrogate too).
void append_code_escape(std::string& out, char32_t c);

}  // namespace ambrel
