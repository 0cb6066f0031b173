#pragma once
// Where ambrel-inspect's reports go: styled text lines for people, JSON for scripts
// (ambrel/json.hpp, shared with the converter's run report). Both are streamed (a line or a
// chunk at a time), so a report of every value of a large file never sits in memory whole.
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ambrel/json.hpp"

namespace ambrel::inspect {

// What a piece of text is; the program gives each its own colour.
enum class Tone : std::uint8_t {
  Text,     // labels and punctuation
  Heading,  // the line that opens a file's report
  Name,     // names and strings from the file
  Number,   // numbers from the file
  Type,     // node identifiers and property types
  Error,    // why a file could not be read
};

struct Span {
  std::string text;
  Tone tone = Tone::Text;
  friend bool operator==(const Span&, const Span&) = default;
};

// Adds `text` of `style` after the first `used` of `spans`, joined to the last of them when it
// has the same style. Spans past `used` are kept from earlier lines, so that their buffers are
// reused instead of allocated again.
template <class SpanT, class Style>
void append_span(std::vector<SpanT>& spans, std::size_t& used, Style SpanT::*style,
                 Style value, std::string_view text) {
  if (used != 0 && spans[used - 1].*style == value) {
    spans[used - 1].text += text;
    return;
  }
  if (used == spans.size()) spans.emplace_back();
  // Cleared and appended to: assign() draws a false -Wrestrict warning from GCC 12.
  spans[used].text.clear();
  spans[used].text.append(text);
  spans[used++].*style = value;
}

// Receives finished lines, without their line end.
class LineSink {
 public:
  virtual ~LineSink() = default;
  virtual void line(std::span<const Span> spans) = 0;
};

// Builds one line at a time from spans; neighbouring spans of one tone are joined.
class TextOut {
 public:
  explicit TextOut(LineSink& sink) : sink_(sink) {}

  TextOut& add(Tone tone, std::string_view text);
  TextOut& text(std::string_view text) { return add(Tone::Text, text); }
  void end_line();
  // Forgets the line begun, which a failure cut short.
  void drop_line() noexcept { used_ = 0; }

 private:
  LineSink& sink_;
  std::vector<Span> spans_;  // the first used_ make the line; the rest keep their buffers
  std::size_t used_ = 0;
};

// Collects lines as plain text, each ended by a line feed (for tests and error messages).
class PlainText final : public LineSink {
 public:
  void line(std::span<const Span> spans) override;
  const std::string& text() const noexcept { return text_; }

 private:
  std::string text_;
};

// A name or string from a file, in double quotes, with quotes, backslashes, control characters
// and other characters that do not print escaped, so that every byte shows.
std::string quote(std::string_view utf8);
// Text from a file as it is, except that characters that do not print (escape sequences among
// them) and bytes that are not UTF-8 are escaped the same way.
std::string visible(std::string_view utf8);
// A path as the user gave it, for text lines: as UTF-8 (ill-formed parts as U+FFFD; JSON holds
// that form, ambrel::path_utf8), in quotes with escapes when it holds characters that do not
// print (control characters among them), so that no name can move the cursor, change the
// terminal or pass for another.
std::string path_text(const std::filesystem::path& path);

}  // namespace ambrel::inspect
