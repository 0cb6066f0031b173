// A crash report of the converter, unscrambled, laid out for reading. The report is
// "panicked at FILE:LINE:COLUMN:", a line feed and the message when there is one, a space,
// "Backtrace [" with the frames separated by ", " and "]" (or "<unsupported>"), then
// " (VERSION)".
#include <optional>
#include <string_view>
#include <vector>

#include "ambrel/crash.hpp"
#include "inspect.hpp"

namespace ambrel::inspect {
namespace {

namespace io = norvik::io;

norvik::io::IoError not_a_report() {
  return norvik::io::invalid_data(
      "not a crash report of this build (another build's scramble key wrote it, or it is damaged)");
}

}  // namespace

io::IoResult<std::string> read_crash_report(const std::filesystem::path& path) {
  // A report is small; a file larger than this cannot be one and is not read whole.
  constexpr std::size_t largest_report = 16u << 20;
  auto source = io::FileSource::open(path);
  if (!source) return std::unexpected(std::move(source.error()));
  if (source->size() > largest_report) {
    return std::unexpected(io::invalid_data("larger than any crash report (" +
                                            std::to_string(largest_report) + " bytes)"));
  }
  std::string bytes(static_cast<std::size_t>(source->size()), '\0');
  auto count = source->read_at(0, bytes.data(), bytes.size());
  if (!count) return std::unexpected(std::move(count.error()));
  bytes.resize(*count);
  ambrel::crash::scramble(std::as_writable_bytes(std::span(bytes.data(), bytes.size())),
                          ambrel::crash::scramble_key());
  return bytes;
}

bool print_crash_report(std::string_view name, const norvik::io::IoResult<std::string>& content,
                        TextOut& out) {
  out.add(Tone::Heading, name).text(": ");
  if (!content || !content->starts_with(crash::report_start)) {
    out.add(Tone::Error, norvik::io::describe(content ? not_a_report() : content.error()))
        .end_line();
    return false;
  }
  const std::string_view report = *content;
  out.add(Tone::Heading, "crash report").end_line();
  const auto parts = crash::parse_report(report);
  auto lines = [&](std::string_view text, std::string_view indent, Tone tone) {
    while (true) {
      const std::size_t end = text.find('\n');
      out.text(indent).add(tone, visible(text.substr(0, end))).end_line();
      if (end == std::string_view::npos) break;
      text.remove_prefix(end + 1);
    }
  };
  if (!parts) {  // a report of another shape: shown as it is
    lines(report, "  ", Tone::Text);
    return true;
  }
  lines(parts->place, "  ", Tone::Error);
  if (!parts->message.empty()) lines(parts->message, "    ", Tone::Error);
  if (!parts->frames) {
    out.text("  backtrace: unsupported").end_line();
  } else {
    out.text("  backtrace: ").add(Tone::Number, std::to_string(parts->frames->size()));
    out.text(parts->frames->size() == 1 ? " frame" : " frames").end_line();
    for (std::size_t i = 0; i < parts->frames->size(); ++i) {
      out.text("    ").add(Tone::Number, std::to_string(i)).text(" ");
      out.add(Tone::Name, visible((*parts->frames)[i])).end_line();
    }
  }
  out.text("  ").text(visible(parts->version)).end_line();
  return true;
}

bool write_crash_report(std::string_view name, const norvik::io::IoResult<std::string>& content,
                        JsonWriter& json) {
  const bool ok = content && content->starts_with(crash::report_start);
  json.begin_object();
  json.key("file");
  json.string(name);
  json.key("kind");
  json.string("crash_report");
  json.key("ok");
  json.boolean(ok);
  if (ok) {
    json.key("text");
    json.string(*content);
  } else {
    json.key("error");
    write_error(content ? not_a_report() : content.error(), json);
  }
  json.end_object();
  return ok;
}

}  // namespace ambrel::inspect
