#pragma once
// Where ambrel-inspect's reports go: styled text lines for people, JSON for scripts. Both are
// streamed (a line or a chunk at a time), so a report of every value of a large file never
// sits in memory whole.
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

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

// Receives JSON text in chunks.
class ChunkSink {
 public:
  virtual ~ChunkSink() = default;
  virtual void write(std::string_view chunk) = 0;
};

class StringSink final : public ChunkSink {
 public:
  void write(std::string_view chunk) override { text_ += chunk; }
  const std::string& text() const noexcept { return text_; }

 private:
  std::string text_;
};

// Writes one JSON document. Objects and arrays are laid out one member per line unless opened
// inline (all on one line, as are containers inside an inline one). Strings are escaped and
// made valid UTF-8 (ill-formed bytes become U+FFFD). Finite floats are written in the shortest
// form that reads back to the same value; NaN and the infinities, which JSON numbers cannot
// hold, as the strings "NaN", "Infinity" and "-Infinity". Each piece is written whole or, when
// it throws (std::bad_alloc), not at all, so that a report cut short by a failure can still be
// closed into a well-formed document (close_to).
class JsonWriter {
 public:
  enum class Layout : std::uint8_t { Block, Inline };

  explicit JsonWriter(ChunkSink& sink) : sink_(sink) {}
  JsonWriter(const JsonWriter&) = delete;
  JsonWriter& operator=(const JsonWriter&) = delete;
  ~JsonWriter() { flush(); }

  void begin_object(Layout layout = Layout::Block);
  void end_object();
  void begin_array(Layout layout = Layout::Block);
  void end_array();
  // The name of the next member of the current object.
  void key(std::string_view name);
  // The number of objects and arrays open.
  std::size_t depth() const noexcept { return levels_.size(); }
  // Closes objects and arrays until `depth` are open, a key left without a value given null.
  void close_to(std::size_t depth);

  void string(std::string_view utf8);
  void unsigned_number(std::uint64_t value);
  void signed_number(std::int64_t value);
  void float_number(float value);
  void double_number(double value);
  void boolean(bool value);
  void null();

  // Hands what is buffered to the sink (also done as the buffer fills, and at the end of the
  // document).
  void flush();

 private:
  template <class Real>
  void real_number(Real value);
  struct Level {
    bool object;
    bool inline_layout;
    bool empty = true;
  };
  template <class Write>
  void whole(Write&& write);
  void before_value();
  void open(char bracket, bool object, Layout layout);
  void close(char bracket);
  void new_line(std::size_t depth);
  void maybe_flush();

  ChunkSink& sink_;
  std::string buffer_;
  std::vector<Level> levels_;
  bool after_key_ = false;
};

// Number text shared by both forms: floats shortest round-trip ("0.1", "1e-08", "nan", "inf").
std::string float_text(float value);
std::string double_text(double value);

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
