/*
 * Builds the text of a crash report, reads such a text back into its parts, and scrambles bytes
 * with a repeating key. report_text writes place, message, backtrace and version in that order,
 * with append_frame formatting each frame; parse_report peels off the version and the backtrace
 * from the end and leaves the frames to split_frames. Writer and reader share the marker strings,
 * and split_frames relies on the escapes append_quoted makes, so the format has to change on both
 * sides together.
 */
#include "ambrel/crash.hpp"

#include <string>

#ifndef AMBREL_CRASH_KEY
#error "AMBREL_CRASH_KEY (18 hex digits) is set by the build"
#endif

namespace ambrel::crash {
namespace {

namespace platform = norvik::platform;

// Parsed during compilation, so a malformed key stops the build at the assertion below and
// scramble_key can dereference the result without a check.
constexpr auto built_in_key = parse_key(AMBREL_CRASH_KEY);
static_assert(built_in_key.has_value(), "AMBREL_CRASH_KEY must be 18 hexadecimal digits");

// The words around a report's backtrace, and its end.
constexpr std::string_view backtrace_start = " Backtrace [";
constexpr std::string_view no_backtrace = " <unsupported>";
// parse_report finds the version by the last " (", so this must begin with one, hold no other, and
// end in ")".
constexpr std::string_view version = " (0.1.0)";

void append_quoted(std::string& out, std::string_view text) {
  out += '"';
  for (const char c : text) {
    // Escaping the backslash as well keeps a text that ends in one from hiding the closing quote
    // from split_frames.
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
}

void append_frame(std::string& out, const platform::BacktraceFrame& frame) {
  out += "{ fn: ";
  append_quoted(out, frame.function.empty() ? "<unknown>" : frame.function);
  // The source file is preferred; a module with an offset, such as "app+0x1f", stands in when no
  // file is known, and with neither only the function appears.
  if (!frame.file.empty()) {
    out += ", file: ";
    append_quoted(out, frame.file);
    if (frame.line != 0) out += ", line: " + std::to_string(frame.line);
  } else if (!frame.module.empty()) {
    char offset[2 + 2 * sizeof(std::uintptr_t) + 1];
    std::size_t length = 0;
    std::uintptr_t value = frame.module_offset;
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

// The frames inside the backtrace's brackets: entries separated by ", " outside their braces
// and quoted strings.
std::vector<std::string_view> split_frames(std::string_view list) {
  std::vector<std::string_view> frames;
  if (list.empty()) return frames;
  int depth = 0;
  bool in_quotes = false;
  bool escaped = false;
  std::size_t start = 0;
  for (std::size_t i = 0; i < list.size(); ++i) {
    const char c = list[i];
    // Inside quotes, braces and commas are plain text, and the character after a backslash is
    // passed over so that \" does not end the string.
    if (in_quotes) {
      if (escaped)
        escaped = false;
      else if (c == '\\')
        escaped = true;
      else if (c == '"')
        in_quotes = false;
    } else if (c == '"') {
      in_quotes = true;
    } else if (c == '{') {
      ++depth;
    } else if (c == '}') {
      --depth;
    } else if (depth == 0 && c == ',' && i + 1 < list.size() && list[i + 1] == ' ') {
      // Both characters of the separator are skipped: in "{ a }, { b }" the first view ends before
      // index 5 and the next starts at 7.
      frames.push_back(list.substr(start, i - start));
      start = i + 2;
      ++i;
    }
  }
  frames.push_back(list.substr(start));
  return frames;
}

}  // namespace

const Key& scramble_key() {
  static constexpr Key key = *built_in_key;
  return key;
}

void scramble(std::span<std::byte> bytes, const Key& key) {
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] ^= std::byte{key[i % key.size()]};
}

std::string report_text(const platform::FatalError& error,
                        const std::optional<std::vector<platform::BacktraceFrame>>& frames) {
  std::string text(report_start);
  text += error.location.file_name();
  text += ':' + std::to_string(error.location.line()) + ':' +
          std::to_string(error.location.column()) + ':';
  if (!error.message.empty()) {
    text += '\n';
    text += error.message;
  }
  // An absent list and an empty one differ: the first writes " <unsupported>", the second "
  // Backtrace []".
  if (frames) {
    text += backtrace_start;
    for (std::size_t i = 0; i < frames->size(); ++i) {
      if (i > 0) text += ", ";
      append_frame(text, (*frames)[i]);
    }
    text += ']';
  } else {
    text += no_backtrace;
  }
  text += version;
  return text;
}

// Read from the end: a message may hold any text, the version none of " (".
std::optional<ReportParts> parse_report(std::string_view report) {
  ReportParts parts;
  const std::size_t version_start = report.rfind(" (");
  if (version_start == std::string_view::npos || !report.ends_with(')')) return std::nullopt;
  parts.version = report.substr(version_start + 1);
  std::string_view rest = report.substr(0, version_start);
  if (rest.ends_with(no_backtrace)) {
    rest.remove_suffix(no_backtrace.size());
  } else if (rest.ends_with(']')) {
    const std::size_t open = rest.rfind(backtrace_start);
    if (open == std::string_view::npos) return std::nullopt;
    // The length leaves out the closing bracket and cannot wrap, since the marker ends in "[" and
    // the text in "]". Empty brackets give an empty vector, not an absent one.
    parts.frames = split_frames(rest.substr(open + backtrace_start.size(),
                                            rest.size() - 1 - open - backtrace_start.size()));
    rest = rest.substr(0, open);
  } else {
    return std::nullopt;
  }
  // The first line feed ends the place, so the message keeps any further ones; without one, the
  // whole rest is the place.
  const std::size_t line_end = rest.find('\n');
  parts.place = rest.substr(0, line_end);
  if (line_end != std::string_view::npos) parts.message = rest.substr(line_end + 1);
  return parts;
}

}  // namespace ambrel::crash
