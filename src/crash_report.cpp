/*
 * Builds the text of a crash report and supplies the keyed byte transform that goes with it.
 * report_text puts location, message and backtrace into one string, each frame passing through
 * append_frame and append_quoted. The key is parsed from AMBREL_CRASH_KEY at compile time, so a
 * malformed one stops the build.
 */
#include "crash.hpp"

#include <string>

#ifndef AMBREL_CRASH_KEY
#error "AMBREL_CRASH_KEY (18 hex digits) is set by the build"
#endif

namespace ambrel::crash {
namespace {

namespace platform = norvik::platform;

constexpr auto built_in_key = parse_key(AMBREL_CRASH_KEY);
static_assert(built_in_key.has_value(), "AMBREL_CRASH_KEY must be 18 hexadecimal digits");

void append_quoted(std::string& out, std::string_view text) {
  out += '"';
  for (const char c : text) {
    // Only quotes and backslashes are escaped; line breaks and other control characters pass
    // through unchanged.
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
}

void append_frame(std::string& out, const platform::BacktraceFrame& frame) {
  out += "{ fn: ";
  append_quoted(out, frame.function.empty() ? "<unknown>" : frame.function);
  if (!frame.file.empty()) {
    out += ", file: ";
    append_quoted(out, frame.file);
    if (frame.line != 0) out += ", line: " + std::to_string(frame.line);
  } else if (!frame.module.empty()) {
    char offset[2 + 2 * sizeof(std::uintptr_t) + 1];
    std::size_t length = 0;
    std::uintptr_t value = frame.module_offset;
    // Digits come out lowest first and are reversed below: 0x1a3 is stored as "3a1". Testing after
    // the first pass lets offset 0 still give "0".
    do {
      offset[length++] = "0123456789abcdef"[value & 0xf];
      value >>= 4;
    } while (value != 0);
    std::string where = frame.module + "+0x";
    while (length > 0) where += offset[--length];
    out += ", at: ";
    append_quoted(out, where);
  }
  out += " }";
}

}  // namespace

const Key& scramble_key() {
  static constexpr Key key = *built_in_key;
  return key;
}

void scramble(std::span<std::byte> bytes, const Key& key) {
  // The key repeats over the bytes, and XOR undoes itself, so a second call with the same key
  // restores them.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] ^= std::byte{key[i % key.size()]};
}

std::string report_text(const platform::FatalError& error,
                        const std::optional<std::vector<platform::BacktraceFrame>>& frames) {
  std::string text = "panicked at ";
  text += error.location.file_name();
  text += ':' + std::to_string(error.location.line()) + ':' +
          std::to_string(error.location.column()) + ':';
  if (!error.message.empty()) {
    text += '\n';
    text += error.message;
  }
  text += ' ';
  // No frames object gives "<unsupported>", while an empty list gives "Backtrace []".
  if (frames) {
    text += "Backtrace [";
    for (std::size_t i = 0; i < frames->size(); ++i) {
      if (i > 0) text += ", ";
      append_frame(text, (*frames)[i]);
    }
    text += ']';
  } else {
    text += "<unsupported>";
  }
  text += " (0.1.0)";
  return text;
}

}  // namespace ambrel::crash
