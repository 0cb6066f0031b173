#include "ambrel/json.hpp"

#include <charconv>
#include <cmath>

#include "norvik/text/utf.hpp"

namespace ambrel {
namespace {

constexpr std::size_t json_chunk = 64 * 1024;

template <class T>
std::string shortest(T value) {
  char digits[64];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  return std::string(digits, end);
}

void append_json_string(std::string& out, std::string_view utf8) {
  out += '"';
  std::size_t pos = 0;
  while (pos < utf8.size()) {
    // Printable ASCII, the bulk of most names, goes in runs (a name of a megabyte is no rarity in
    // hostile files).
    const std::size_t run_start = pos;
    while (pos < utf8.size()) {
      const char b = utf8[pos];
      if (b < 0x20 || b > 0x7E || b == '\\' || b == '"') break;
      ++pos;
    }
    out.append(utf8.substr(run_start, pos - run_start));
    if (pos == utf8.size()) break;
    const std::size_t start = pos;
    const auto c = norvik::text::decode_utf8(utf8, pos);
    if (!c) {
      out += "\xEF\xBF\xBD";  // U+FFFD
      continue;
    }
    switch (*c) {
      case U'"': out += "\\\""; break;
      case U'\\': out += "\\\\"; break;
      case U'\n': out += "\\n"; break;
      case U'\r': out += "\\r"; break;
      case U'\t': out += "\\t"; break;
      case U'\b': out += "\\b"; break;
      case U'\f': out += "\\f"; break;
      default:
        if (*c < 0x20) {
          out += "\\u00";
          out += "0123456789abcdef"[*c >> 4];
          out += "0123456789abcdef"[*c & 0xF];
        } else {
          out.append(utf8.substr(start, pos - start));
        }
    }
  }
  out += '"';
}

}  // namespace

// ---- JSON --------------------------------------------------------------------------------

void JsonWriter::new_line(std::size_t depth) {
  buffer_ += '\n';
  buffer_.append(2 * depth, ' ');
}

template <class Write>
void JsonWriter::whole(Write&& write) {
  const std::size_t size = buffer_.size();
  const bool after_key = after_key_;
  const bool empty = levels_.empty() || levels_.back().empty;
  try {
    write();
  } catch (...) {
    // Each piece changes the levels last, once nothing can throw: only its text and the marks
    // of the level it went into are undone.
    buffer_.resize(size);
    after_key_ = after_key;
    if (!levels_.empty()) levels_.back().empty = empty;
    throw;
  }
}

void JsonWriter::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (levels_.empty()) return;
  Level& level = levels_.back();
  if (!level.empty) buffer_ += level.inline_layout ? ", " : ",";
  if (!level.inline_layout) new_line(levels_.size());
  level.empty = false;
}

void JsonWriter::open(char bracket, bool object, Layout layout) {
  whole([&] {
    before_value();
    const bool inline_layout =
        layout == Layout::Inline || (!levels_.empty() && levels_.back().inline_layout);
    buffer_ += bracket;
    levels_.push_back(Level{object, inline_layout});
  });
}

void JsonWriter::close(char bracket) {
  whole([&] {
    const Level& level = levels_.back();
    if (!level.inline_layout && !level.empty) new_line(levels_.size() - 1);
    buffer_ += bracket;
    if (levels_.size() == 1) buffer_ += '\n';
    levels_.pop_back();
  });
  if (levels_.empty()) {
    flush();
  } else {
    maybe_flush();
  }
}

void JsonWriter::begin_object(Layout layout) { open('{', true, layout); }
void JsonWriter::end_object() { close('}'); }
void JsonWriter::begin_array(Layout layout) { open('[', false, layout); }
void JsonWriter::end_array() { close(']'); }

void JsonWriter::close_to(std::size_t depth) {
  if (after_key_) null();
  while (levels_.size() > depth) close(levels_.back().object ? '}' : ']');
}

void JsonWriter::key(std::string_view name) {
  whole([&] {
    before_value();
    append_json_string(buffer_, name);
    buffer_ += ": ";
    after_key_ = true;
  });
}

void JsonWriter::string(std::string_view utf8) {
  whole([&] {
    before_value();
    append_json_string(buffer_, utf8);
  });
  maybe_flush();
}

void JsonWriter::unsigned_number(std::uint64_t value) {
  whole([&] {
    before_value();
    buffer_ += shortest(value);
  });
  maybe_flush();
}

void JsonWriter::signed_number(std::int64_t value) {
  whole([&] {
    before_value();
    buffer_ += shortest(value);
  });
  maybe_flush();
}

// JSON has no NaN or infinities: they are written as the strings "NaN", "Infinity", "-Infinity".
template <class Real>
void JsonWriter::real_number(Real value) {
  if (!std::isfinite(value))
    return string(std::isnan(value) ? "NaN" : value > 0 ? "Infinity" : "-Infinity");
  whole([&] {
    before_value();
    buffer_ += shortest(value);
  });
  maybe_flush();
}

void JsonWriter::float_number(float value) { real_number(value); }
void JsonWriter::double_number(double value) { real_number(value); }

void JsonWriter::boolean(bool value) {
  whole([&] {
    before_value();
    buffer_ += value ? "true" : "false";
  });
}

void JsonWriter::null() {
  whole([&] {
    before_value();
    buffer_ += "null";
  });
}

void JsonWriter::maybe_flush() {
  if (buffer_.size() >= json_chunk) flush();
}

void JsonWriter::flush() {
  if (buffer_.empty()) return;
  sink_.write(buffer_);
  buffer_.clear();
}

// ---- Numbers and errors ---------------------------------------------------------------

std::string float_text(float value) { return shortest(value); }
std::string double_text(double value) { return shortest(value); }

namespace {

std::string_view error_kind_key(norvik::io::IoErrorKind kind) {
  switch (kind) {
    case norvik::io::IoErrorKind::Os: return "system";
    case norvik::io::IoErrorKind::EndOfData: return "end_of_data";
    case norvik::io::IoErrorKind::InvalidData: return "invalid_data";
  }
  return "unknown";
}

}  // namespace

void write_error(const norvik::io::IoError& error, JsonWriter& json) {
  json.begin_object(JsonWriter::Layout::Inline);
  json.key("kind");
  json.string(error_kind_key(error.kind));
  json.key("offset");
  error.offset ? json.unsigned_number(*error.offset) : json.null();
  json.key("context");
  json.string(error.context);
  json.key("message");
  json.string(error.message.empty() ? norvik::io::kind_name(error.kind)
                                    : std::string_view(error.message));
  json.key("description");
  json.string(norvik::io::describe(error));
  json.end_object();
}

}  // namespace ambrel
