#pragma once
// JSON for scripts, written as a stream: ambrel-inspect's reports and the converter's run report
// (--report) are laid out by one writer, and an IoError is one object in both.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "norvik/io/io_error.hpp"

namespace ambrel {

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
  void before_value();
  void open(char bracket, bool object, Layout layout);
  void close(char bracket);
  void new_line(std::size_t depth);
  // Runs `write`, which adds one piece; when it throws, the piece is taken out again.
  template <class Write>
  void whole(Write&& write);
  void maybe_flush();

  ChunkSink& sink_;
  std::string buffer_;
  std::vector<Level> levels_;
  bool after_key_ = false;
};

// Number text shared by both forms: floats shortest round-trip ("0.1", "1e-08", "nan", "inf").
std::string float_text(float value);
std::string double_text(double value);

// An error as one inline object: "kind" ("system", "end_of_data" or "invalid_data"), "offset"
// (the byte where the failing item starts, or null), "context", "message" and "description"
// (norvik::io::describe's one line).
void write_error(const norvik::io::IoError& error, JsonWriter& json);

}  // namespace ambrel
