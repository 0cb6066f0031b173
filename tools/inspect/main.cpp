// ambrel-inspect: shows what Pravex, Stroval and Vorn files hold, or exactly why one cannot be
// read, and unscrambles the converter's crash report. Exit status: 0 when every file was read
// cleanly, 1 when any could not be, 2 for a usage error; a reader of the output that goes away
// ends the run by SIGPIPE (Windows: 141).
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "arguments.hpp"
#include "ambrel/command_line.hpp"
#include "ambrel/crash.hpp"
#include "ambrel/paths.hpp"
#include "inspect.hpp"
#include "norvik/console/console.hpp"
#include "norvik/platform/fatal.hpp"
#include "norvik/platform/file.hpp"
#include "norvik/platform/process.hpp"
#include "norvik/platform/terminal.hpp"

namespace {

namespace console = norvik::console;
namespace platform = norvik::platform;
using namespace ambrel::inspect;
using ambrel::ChunkSink;
using ambrel::JsonWriter;
using ambrel::path_utf8;

constexpr int exit_clean = 0;
constexpr int exit_failed = 1;
constexpr int exit_usage = 2;

console::ConsoleColor colour_of(Tone tone) {
  switch (tone) {
    case Tone::Text: return console::ConsoleColor::White;
    case Tone::Heading: return console::ConsoleColor::Blue;
    case Tone::Name: return console::ConsoleColor::Green;
    case Tone::Number: return console::ConsoleColor::Yellow;
    case Tone::Type: return console::ConsoleColor::Pink;
    case Tone::Error: return console::ConsoleColor::Orange;
  }
  return console::ConsoleColor::White;
}

// Text reports through the console, coloured as --color asks. Lines are gathered and handed over
// in batches, each written whole: a line per write made --full reports of large files spend most
// of their time in the system.
class ConsoleLines final : public LineSink {
 public:
  explicit ConsoleLines(console::Colouring colouring) : colouring_(colouring) {}
  ConsoleLines(const ConsoleLines&) = delete;
  ConsoleLines& operator=(const ConsoleLines&) = delete;
  ~ConsoleLines() override { flush(); }

  // A line is added whole or, when adding throws (std::bad_alloc), not at all: no line that a
  // failure cut short is shown.
  void line(std::span<const Span> spans) override {
    const std::size_t used = used_, bytes = bytes_;
    const std::size_t last = used_ != 0 ? spans_[used_ - 1].text.size() : 0;
    try {
      for (const Span& span : spans) add(span.text, colour_of(span.tone));
      add("\n", console::ConsoleColor::White);
    } catch (...) {
      used_ = used;
      bytes_ = bytes;
      if (used_ != 0) spans_[used_ - 1].text.resize(last);
      throw;
    }
    if (bytes_ >= batch_bytes) flush();
  }

  void flush() {
    if (used_ == 0) return;
    // The batch ends with a line feed; the console ends the line itself.
    std::string& last = spans_[used_ - 1].text;
    last.pop_back();
    if (last.empty()) --used_;
    console::print_line(std::span(spans_.data(), used_), true, colouring_);
    used_ = 0;
    bytes_ = 0;
  }

 private:
  static constexpr std::size_t batch_bytes = 64 * 1024;

  void add(std::string_view text, console::ConsoleColor colour) {
    append_span(spans_, used_, &console::ConsoleSpan::foreground, colour, text);
    bytes_ += text.size();
  }

  console::Colouring colouring_;
  std::vector<console::ConsoleSpan> spans_;  // the first used_ make the batch
  std::size_t used_ = 0;
  std::size_t bytes_ = 0;
};

// JSON: plain text on standard output, nothing else mixed in. A reader that goes away (`| head`)
// ends the run quietly, as it ends the text lines' (console::end_quietly_when_reader_goes).
class StandardOutput final : public ChunkSink {
 public:
  void write(std::string_view chunk) override {
    if (auto written = platform::write_stdout(chunk); !written) {
      if (platform::is_reader_gone(written.error())) platform::end_as_reader_gone();
      platform::fatal("failed printing to stdout: " + written.error().message);
    }
  }
};

console::Colouring colouring_of(Invocation::Colours colours) {
  switch (colours) {
    case Invocation::Colours::Auto: return console::Colouring::TerminalOnly;
    case Invocation::Colours::Always: return console::Colouring::Always;
    case Invocation::Colours::Never: return console::Colouring::Never;
  }
  return console::Colouring::Never;
}

void usage_error(const std::string& message) {
  std::string text = "ambrel-inspect: ";
  text += message;
  text += "\nRun \"ambrel-inspect --help\" for usage.\n";
  // Through the console on a console, whose code page would garble the UTF-8 of a name.
  (void)platform::write_stderr(text);
}

// Where the reports of a run go: one JSON array on standard output, or text lines through the
// console, each file's lines shown as soon as they are complete.
class Reports {
 public:
  enum class Between : std::uint8_t { BlankLine, Nothing };  // what separates files' lines

  explicit Reports(const Invocation& invocation, Between between = Between::BlankLine)
      : between_(between) {
    if (invocation.json) {
      json_.emplace(standard_output_);
      json_->begin_array();
    } else {
      lines_.emplace(colouring_of(invocation.colours));
      text_.emplace(*lines_);
    }
  }
  Reports(const Reports&) = delete;
  Reports& operator=(const Reports&) = delete;
  ~Reports() {
    if (json_) json_->end_array();
  }

  // Adds one file's report, made by `print` (text) or `write` (JSON); returns what it returns.
  template <class Print, class Write>
  bool add(Print&& print, Write&& write) {
    if (json_) return write(*json_);
    if (!first_ && between_ == Between::BlankLine) text_->end_line();
    first_ = false;
    const bool clean = print(*text_);
    lines_->flush();
    return clean;
  }

 private:
  StandardOutput standard_output_;
  std::optional<JsonWriter> json_;
  std::optional<ConsoleLines> lines_;
  std::optional<TextOut> text_;
  Between between_;
  bool first_ = true;
};

int show_crash_report(const Invocation& invocation) {
  std::filesystem::path path;
  if (invocation.crash_report) {
    path = *invocation.crash_report;
  } else if (auto location = ambrel::crash::report_location()) {
    path = std::move(location->file);
  } else {
    usage_error(
        "--crash-report: the per-user configuration folder is unknown here; name the report file");
    return exit_usage;
  }
  const auto report = read_crash_report(path);
  Reports reports(invocation);
  const bool ok = reports.add(
      [&](TextOut& out) { return print_crash_report(path_text(path), report, out); },
      [&](JsonWriter& json) { return write_crash_report(path_utf8(path), report, json); });
  return ok ? exit_clean : exit_failed;
}

int inspect_files(const Invocation& invocation) {
  bool all_clean = true;
  Reports reports(invocation);
  for (const Input& input : invocation.inputs) {
    auto content = read_file(input.path, input.kind);
    TextureReport textures;
    if (content) {
      // Out of memory here fails the file alone, as a file too large to read does.
      auto found = unless_out_of_memory(
          [&]() -> norvik::io::IoResult<TextureReport> { return find_textures(*content, input.path); });
      if (found) textures = std::move(*found);
      else content = std::unexpected(std::move(found.error()));
    }
    const bool clean = reports.add(
        [&](TextOut& out) {
          return print_report(path_text(input.path), input.kind, content, invocation.options, out,
                              &textures);
        },
        [&](JsonWriter& json) {
          return write_report(path_utf8(input.path), input.kind, content, invocation.options,
                              json, &textures);
        });
    all_clean = all_clean && clean;
  }
  return all_clean ? exit_clean : exit_failed;
}

// --preview: each file's picture is written and its name printed; a file that cannot be read or
// drawn, or whose picture cannot be written, is reported as in a summary.
int preview_files(const Invocation& invocation) {
  bool all_clean = true;
  Reports reports(invocation, Reports::Between::Nothing);
  for (const Input& input : invocation.inputs) {
    const std::filesystem::path target = invocation.preview_out.value_or(preview_path(input.path));
    const auto content = read_file(input.path, input.kind, ReadFor::Picture);
    auto png = content ? preview_png(*content, path_text(input.path.filename()), invocation.preview)
                       : norvik::io::IoResult<std::vector<std::byte>>(
                             std::unexpected(content.error()));
    norvik::io::IoStatus written;
    if (png) written = write_preview(target, *png);
    const PreviewResult result{input.path, target,
                               !png ? &png.error() : !written ? &written.error() : nullptr,
                               png && !written};
    const bool ok =
        reports.add([&](TextOut& out) { return print_preview_result(result, out); },
                    [&](JsonWriter& json) { return write_preview_result(result, json); });
    all_clean = all_clean && ok;
  }
  return all_clean ? exit_clean : exit_failed;
}

// True when the picture's path names the input file itself, however it is written (./hero.stroval,
// an absolute path, a symbolic link or a hard link to it): compared by identity, links followed,
// as cp compares its two files. A path that cannot be examined is left to the write to report.
bool picture_is_the_input(const Invocation& invocation) {
  if (!invocation.preview_out) return false;
  auto picture = platform::stamp_of(*invocation.preview_out, platform::Links::Follow);
  auto input = platform::stamp_of(invocation.inputs.front().path, platform::Links::Follow);
  return picture && *picture && input && *input && (*picture)->identity == (*input)->identity;
}

int run(int argc, char** argv) {
  // Before anything opens a file: a closed standard stream must not be taken by one.
  platform::guard_standard_streams();
  // Output read by another program (`| head -1`) ends the run quietly when its reader goes.
  console::end_quietly_when_reader_goes();
  // Ctrl+C or a closed terminal while a picture is written leaves no temporary file behind.
  platform::remove_temporary_file_on_interrupt();
  const auto arguments = ambrel::program_arguments(argc, argv);
  const auto invocation = parse_arguments(arguments);
  if (!invocation) {
    usage_error(invocation.error());
    return exit_usage;
  }
  // Another name for the input is refused as its own name is, before anything is drawn.
  if (invocation->mode == Invocation::Mode::Preview && picture_is_the_input(*invocation)) {
    usage_error(std::string(picture_names_the_input));
    return exit_usage;
  }
  if (invocation->mode == Invocation::Mode::Help) {
    const auto location = ambrel::crash::report_location();
    StandardOutput out;
    out.write(help_text(location ? std::optional(location->file) : std::nullopt));
    return exit_clean;
  }
  if (invocation->mode == Invocation::Mode::Version) {
    StandardOutput out;
    out.write(version_text());
    return exit_clean;
  }
  // The colour table is set up as the converter sets it, so that its colours show the same;
  // JSON has no colours and leaves the console alone.
  if (!invocation->json) console::apply_palette();
  switch (invocation->mode) {
    case Invocation::Mode::Help:
    case Invocation::Mode::Version: break;
    case Invocation::Mode::CrashReport: return show_crash_report(*invocation);
    case Invocation::Mode::Inspect: return inspect_files(*invocation);
    case Invocation::Mode::Preview: return preview_files(*invocation);
  }
  return exit_usage;
}

}  // namespace

int main(int argc, char** argv) { return run(argc, argv); }
