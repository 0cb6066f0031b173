#include "ambrel/crash.hpp"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <iterator>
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

void ReportWriter::begin(const platform::FatalError& error) noexcept {
  size_ = frames_ = 0;
  full_ = false;
  // The place and the message take at most half; the end ("]" or " <unsupported>", and the
  // version) always has room.
  const std::size_t room = storage_.size() - no_backtrace.size() - version.size();
  limit_ = storage_.size() / 2;
  (void)(put(report_start) && put(error.location.file_name()) && put(":") &&
         put_number(error.location.line(), 10) && put(":") &&
         put_number(error.location.column(), 10) && put(":"));
  if (!error.message.empty() && put("\n")) {
    std::string_view message = error.message.substr(0, limit_ - size_);
    // A cut message ends before the character it would cut.
    if (message.size() < error.message.size()) {
      while (!message.empty() &&
             (static_cast<unsigned char>(error.message[message.size()]) & 0xC0) == 0x80) {
        message.remove_suffix(1);
      }
    }
    (void)put(message);
  }
  limit_ = room;
  backtrace_at_ = size_;
  (void)put(backtrace_start);
  frames_at_ = size_;
}

void ReportWriter::frame(const platform::BacktraceFrame& frame) noexcept {
  if (full_) return;
  const std::size_t start = size_;
  bool fits = (frames_ == 0 || put(", ")) && put("{ fn: ") &&
              put_quoted(frame.function.empty() ? "<unknown>" : frame.function);
  if (fits && !frame.file.empty()) {
    fits = put(", file: ") && put_quoted(frame.file) &&
           (frame.line == 0 || (put(", line: ") && put_number(frame.line, 10)));
  } else if (fits && !frame.module.empty()) {
    fits = put(", at: \"") && put_escaped(frame.module) && put("+0x") &&
           put_number(frame.module_offset, 16) && put("\"");
  }
  fits = fits && put(" }");
  if (fits) {
    ++frames_;
  } else {
    size_ = start;
    full_ = true;
  }
}

void ReportWriter::forget_frames() noexcept {
  size_ = frames_at_;
  frames_ = 0;
  full_ = false;
}

std::string_view ReportWriter::end(bool backtrace) noexcept {
  limit_ = storage_.size();
  if (backtrace) {
    (void)put("]");
  } else {
    size_ = backtrace_at_;
    (void)put(no_backtrace);
  }
  (void)put(version);
  return {storage_.data(), size_};
}

bool ReportWriter::put(std::string_view text) noexcept {
  if (text.size() > limit_ - size_) return false;
  std::copy(text.begin(), text.end(), storage_.begin() + static_cast<std::ptrdiff_t>(size_));
  size_ += text.size();
  return true;
}

// A double quote or a backslash escaped with a backslash.
bool ReportWriter::put_escaped(std::string_view text) noexcept {
  for (const char c : text) {
    if ((c == '"' || c == '\\') && !put("\\")) return false;
    if (!put(std::string_view(&c, 1))) return false;
  }
  return true;
}

bool ReportWriter::put_quoted(std::string_view text) noexcept {
  return put("\"") && put_escaped(text) && put("\"");
}

bool ReportWriter::put_number(std::uintmax_t value, int base) noexcept {
  char digits[2 * sizeof value + 4];
  const auto written = std::to_chars(std::begin(digits), std::end(digits), value, base);
  return put(std::string_view(digits, static_cast<std::size_t>(written.ptr - digits)));
}

std::string report_text(const platform::FatalError& error,
                        const std::optional<std::vector<platform::BacktraceFrame>>& frames) {
  // Room for everything, escaped, twice over: the writer then leaves nothing out.
  std::size_t needed = std::strlen(error.location.file_name()) + error.message.size() + 64;
  if (frames) {
    for (const auto& frame : *frames) {
      needed += frame.function.size() + frame.file.size() + frame.module.size() + 64;
    }
  }
  std::string text(4 * needed + ReportWriter::least_storage, '\0');
  ReportWriter writer(text);
  writer.begin(error);
  if (frames) {
    for (const auto& frame : *frames) writer.frame(frame);
  }
  text.resize(writer.end(frames.has_value()).size());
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
