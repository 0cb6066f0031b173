#include "norvik/console/console.hpp"

#include <atomic>
#include <mutex>

#include "norvik/console/line.hpp"
#include "norvik/platform/fatal.hpp"
#include "norvik/platform/process.hpp"
#include "norvik/platform/terminal.hpp"

namespace norvik::console {
namespace {

// The colour output stream: standard output, examined once at first use.
const platform::StdoutFacts& output_stream() {
  static const platform::StdoutFacts facts = platform::prepare_stdout();
  return facts;
}

// Whether colours are RGB values or palette indexes; fixed at first use, after the stream.
bool terminal_flag() {
  (void)output_stream();
  static const bool flag = platform::stdout_terminal_flag();
  return flag;
}

// The standard-output lock: whole lines never mix, and the prompt may print while holding it.
std::recursive_mutex& stdout_lock() {
  static std::recursive_mutex lock;
  return lock;
}

OutputEnvironment read_environment() {
  OutputEnvironment environment;
  if (auto term = platform::environment_variable("TERM")) {
    environment.term = std::move(term->text);
    environment.term_valid_unicode = term->valid_unicode;
  }
  environment.no_color = platform::environment_variable("NO_COLOR").has_value();
  return environment;
}

std::atomic<bool> quiet_when_reader_goes{false};

void check_written(const platform::OsResult<void>& written) {
  if (written) return;
  if (quiet_when_reader_goes.load() && platform::is_reader_gone(written.error())) {
    platform::end_as_reader_gone();
  }
  platform::fatal("failed printing to stdout: " + written.error().message);
}

}  // namespace

void end_quietly_when_reader_goes() noexcept { quiet_when_reader_goes.store(true); }

void set_title(std::string_view utf8) {
  if (utf8.find('\0') != std::string_view::npos) platform::fatal("invalid title");
  // A terminal takes the title as a sequence in the output: it must not split a line, and plain
  // output gets none.
  const bool plain = plain_output(read_environment());
  std::lock_guard guard(stdout_lock());
  platform::set_console_title(utf8, plain);
}

void apply_palette() {
  (void)output_stream();
  platform::adjust_console_palette(terminal_flag() ? &console_colour_table : nullptr);
}

namespace {

// One line, labelled or not, in the output mode of the moment, written whole under the lock.
void print(std::optional<std::string_view> label, std::span<const ConsoleSpan> spans,
           bool end_line, Colouring colouring) {
  const platform::StdoutFacts& stream = output_stream();
  const bool rgb = terminal_flag();
  const OutputMode mode =
      choose_output_mode(colouring, read_environment(), stream.is_console, stream.legacy_console);

  if (mode == OutputMode::ConsoleAttributes) {
    const auto pieces =
        assemble_attributed_line(label, spans, end_line, stream.original_attributes);
    std::lock_guard guard(stdout_lock());
    for (const AttributedText& piece : pieces) {
      platform::set_stdout_attributes(piece.attributes);
      if (!piece.text.empty()) check_written(platform::write_stdout(piece.text));
    }
    return;
  }
  const std::string line = assemble_line(label, spans, end_line, mode, rgb);
  std::lock_guard guard(stdout_lock());
  check_written(platform::write_stdout(line));
}

}  // namespace

void print_labelled(std::string_view label, std::span<const ConsoleSpan> spans, bool end_line) {
  print(label, spans, end_line, Colouring::ConsoleRules);
}

void print_line(std::span<const ConsoleSpan> spans, bool end_line, Colouring colouring) {
  print(std::nullopt, spans, end_line, colouring);
}

void pause() {
  std::lock_guard guard(stdout_lock());
  const ConsoleSpan prompt[] = {{"Press any key to continue...", ConsoleColor::White, {}}};
  print_labelled("User Input", prompt, false);
  check_written(platform::flush_stdout());
  platform::wait_for_key();
}

}  // namespace norvik::console
