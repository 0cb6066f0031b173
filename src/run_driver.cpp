#include "run_driver.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "ambrel/command_line.hpp"
#include "ambrel/crash.hpp"
#include "ambrel/formats.hpp"
#include "ambrel/native_text.hpp"
#include "ambrel/paths.hpp"
#include "batch.hpp"
#include "discovery.hpp"
#include "formatting.hpp"
#include "norvik/console/console.hpp"
#include "norvik/io/byte_source.hpp"
#include "norvik/io/file_output.hpp"
#include "norvik/platform/file.hpp"
#include "norvik/platform/folders.hpp"
#include "norvik/platform/memory.hpp"
#include "norvik/platform/process.hpp"
#include "norvik/platform/stream.hpp"
#include "norvik/platform/terminal.hpp"
#include "norvik/platform/threads.hpp"
#include "options.hpp"
#include "run_summary.hpp"
#include "usage.hpp"

#if AMBREL_TEST_HOOKS
#include <csignal>
#include <cstdlib>
#include <stdexcept>

#include "norvik/platform/fatal.hpp"
#endif

namespace ambrel {
namespace {

namespace console = norvik::console;
namespace platform = norvik::platform;
using console::ConsoleColor;
using console::ConsoleSpan;

constexpr const char* web_address = "https://wexmoor.example/ambrel";

void print(const char* label, ConsoleColor color, std::string text) {
  const ConsoleSpan spans[] = {{std::move(text), color, {}}};
  console::print_labelled(label, spans, true);
}

void print_banner() {
  const std::string rule(89, '-');
  print("Info", ConsoleColor::White, rule);
  print("Info", ConsoleColor::White, program_title());
  const ConsoleSpan author[] = {{"Author: ", ConsoleColor::White, {}},
                                {"Wexmoor", ConsoleColor::Pink, {}},
                                {std::string(" (") + web_address + ")", ConsoleColor::White, {}}};
  console::print_labelled("Info", author, true);
  print("Info", ConsoleColor::White, "Desc: Pravex & Stroval to Vorn converter.");
  print("Info", ConsoleColor::White, rule);
}

std::optional<std::filesystem::path> path_of(
    std::optional<std::filesystem::path::string_type> text) {
  if (!text) return std::nullopt;
  return std::filesystem::path(std::move(*text));
}

// The arguments with the options taken out.
RunOptions read_run_options(std::vector<std::filesystem::path::string_type> arguments) {
  auto taken = take_options(std::move(arguments));
  RunOptions options;
  options.scale = taken.scale;
  options.skip_pause = taken.skip_pause;
  // Without --jobs, as many workers as there are processors the process may use.
  options.jobs = taken.jobs != 0 ? taken.jobs : platform::usable_processors();
  options.jobs_given = taken.jobs != 0;
  options.strict = taken.strict;
  options.verbose = taken.verbose;
  options.keep_unchanged = taken.keep_unchanged;
  options.output = path_of(std::move(taken.output));
  options.out_dir = path_of(std::move(taken.out_dir));
  options.report = path_of(std::move(taken.report));
  options.files_from = path_of(std::move(taken.files_from));
  options.inputs.reserve(taken.inputs.size());
  for (auto& input : taken.inputs) options.inputs.emplace_back(std::move(input));
  return options;
}

void print_error(std::string text) {
  print("Error", ConsoleColor::Orange, std::move(text));
}

// The list of --files-from (a file, or "-" for standard input) appended to the inputs.
// Unreadable: nothing is converted.
bool add_listed_inputs(RunOptions& options) {
  const bool standard_input = options.files_from->native() == std::filesystem::path("-").native();
  auto bytes = standard_input ? platform::read_standard_input(most_list_bytes)
                              : platform::read_stream(*options.files_from, most_list_bytes);
  if (!bytes) {
    print_error("Failed to read the list of inputs " + quoted(*options.files_from) + ": " +
                escape_controls(bytes.error().message));
    return false;
  }
  for (auto& entry : split_input_list<std::filesystem::path::value_type>(*bytes)) {
    options.inputs.emplace_back(std::move(entry));
  }
  return true;
}

// True when an extension names what the run reads or writes: a report there would replace an
// asset.
bool names_an_asset(const std::filesystem::path& path) {
  const auto found = extension(std::basic_string_view(path.native()));
  return found && (equals_ascii_ignoring_case(*found, "vorn") ||
                   find_source_format(*found, true) != nullptr);
}

// Options that cannot be carried out together, found before any input is examined: the
// reason, or nothing.
std::optional<std::string> contradiction(const RunOptions& options) {
  if (options.output && options.out_dir) {
    return "-o and --out-dir do not go together: -o names the output of one source file, "
           "--out-dir the folder of every output";
  }
  if (options.output && options.inputs.size() > 1) {
    return "-o names the output of one source file, but " +
           std::to_string(options.inputs.size()) + " inputs were given";
  }
  if (options.report && names_an_asset(*options.report)) {
    return "--report " + quoted(*options.report) +
           " names a Pravex, Stroval or Vorn file: the report is never written over an asset";
  }
  if (options.report && options.output && options.report->native() == options.output->native()) {
    return "--report and -o name the same file " + quoted(*options.report);
  }
  return std::nullopt;
}

// -o once the inputs are examined: its one input must be a file.
std::optional<std::string> contradiction(const RunOptions& options,
                                         const std::vector<InputAccount>& inputs) {
  if (!options.output) return std::nullopt;
  if (inputs.size() > 1) {
    return "-o names the output of one source file, but " + quoted(options.inputs.front()) +
           " matches " + std::to_string(inputs.size()) + " files";
  }
  if (inputs.size() == 1 && inputs.front().result == InputResult::Folder) {
    return "-o names the output of one source file, but " + quoted(inputs.front().path) +
           " is a folder";
  }
  return std::nullopt;
}

OutputPlan output_plan(const RunOptions& options) {
  if (options.output) return {OutputPlan::Place::Named, *options.output};
  if (options.out_dir) return {OutputPlan::Place::UnderFolder, *options.out_dir};
  return {};
}

// The report, written whole or not at all, its folder made when it is missing (as the outputs'
// are). False when it could not be.
bool write_report(const std::filesystem::path& path, const RunSummary& summary) {
  const std::string text = report_json(summary);
  auto written = [&]() -> norvik::io::IoResult<norvik::io::Written> {
    if (const auto folder = path.parent_path(); !folder.empty()) {
      if (auto made = platform::create_folders(folder); !made) {
        return std::unexpected(norvik::io::os_error(made.error(), "creating its folder"));
      }
    }
    return norvik::io::write_file_replacing(path, [&](norvik::io::BufferedWriter& out) {
      return out.write(text.data(), text.size());
    });
  }();
  if (written) return true;
  print_error("Failed to write the report " + quoted(path) + ": " +
              escape_controls(norvik::io::describe(written.error())));
  return false;
}

#if AMBREL_TEST_HOOKS
// Set by AMBREL_TEST_FAULT=abort-at-exit: the run goes on as usual and aborts as the process
// ends, once the program's static destructors have run (a fini function runs after them all).
volatile bool abort_at_exit = false;

[[gnu::destructor]] void abort_when_asked_at_exit() {
  if (abort_at_exit) std::abort();
}

// Test builds only: AMBREL_TEST_PANIC=<message> raises an internal error with that message;
// AMBREL_TEST_FAULT=segv|access|abort|throw raises the other kinds (access: a real write to an
// address that is never mapped), abort-at-exit a SIGABRT at the very end of the process.
void raise_requested_test_failure() {
  if (auto message = platform::environment_variable("AMBREL_TEST_PANIC")) {
    platform::fatal(message->text);
  }
  if (auto fault = platform::environment_variable("AMBREL_TEST_FAULT")) {
    if (fault->text == "segv") std::raise(SIGSEGV);
    if (fault->text == "access") {
      static volatile int* volatile nowhere =
          reinterpret_cast<volatile int*>(std::uintptr_t{0x10});
      *nowhere = 1;
    }
    if (fault->text == "abort") std::abort();
    if (fault->text == "throw") throw std::runtime_error("test exception");
    if (fault->text == "abort-at-exit") abort_at_exit = true;
  }
}

// Test builds only: AMBREL_TEST_SHOW_INPUTS (set to anything) prints every input as the command
// line gave it, in quoted form, so that tests can see how the line was split.
void show_inputs_when_asked(const RunOptions& options) {
  if (!platform::environment_variable("AMBREL_TEST_SHOW_INPUTS")) return;
  for (const auto& input : options.inputs) {
    print("Test", ConsoleColor::White, "Input " + quoted(input));
  }
}
#endif

// The usage text or the version, as plain text on standard output: no title, banner or prompt.
int answer(Request request) {
  std::string text;
  if (request == Request::Help) {
    const auto location = crash::report_location();
    text = usage_text(platform::slash_question_asks_help(), platform::arguments_hold_wildcards(),
                      location ? std::optional(location->file) : std::nullopt);
  } else {
    text = version_text();
  }
  if (auto written = platform::write_stdout(text); !written) {
    (void)platform::write_stderr("ambrel: writing to standard output failed: " +
                                 written.error().message + "\n");
    return 1;
  }
  return 0;
}

}  // namespace

int run_driver(int argc, char** argv) {
  // File after file: each reuses the heap's pages instead of taking fresh ones.
  platform::keep_heap_memory();
  // Before anything opens a file: a closed standard stream must not be taken by one.
  platform::guard_standard_streams();
  // The system's UTF-16 command line where there is one, otherwise argv.
  auto arguments = program_arguments(argc, argv);
  // Asked for the usage text or the version: answered before any other start-up work, so that
  // nothing is created and nothing is converted.
  if (const Request request = requested(arguments, platform::slash_question_asks_help());
      request != Request::Convert) {
    return answer(request);
  }
  crash::install_hook();
  // Ctrl+C or a closed terminal while an output is written leaves no temporary file behind.
  platform::remove_temporary_file_on_interrupt();
#if AMBREL_TEST_HOOKS
  raise_requested_test_failure();
#endif
  console::set_title(program_title());
  console::apply_palette();
  print_banner();

  RunOptions options = read_run_options(std::move(arguments));
#if AMBREL_TEST_HOOKS
  show_inputs_when_asked(options);
#endif
  const std::uint64_t start = platform::monotonic_nanoseconds();
  print("Converter", ConsoleColor::White,
        "Using a scale of " + format_scale(options.scale) + ", configure with `--scale 1.0`");
  // A run that ends before any conversion: the status --strict gives it, after the prompt.
  auto stop = [&](int strict) {
    if (!options.skip_pause) console::pause();
    return options.strict ? strict : 0;
  };

  if (options.files_from && !add_listed_inputs(options)) return stop(exit_usage);
  if (options.inputs.empty()) {
    print("Warning", ConsoleColor::Orange,
          "Either drag and drop files or folders onto the app, or use the command line!");
    return stop(exit_usage);
  }
  print("Converter", ConsoleColor::White,
        "Received " + std::to_string(options.inputs.size()) + " files/folders to convert");
  if (auto reason = contradiction(options)) {
    print_error(*reason);
    return stop(exit_usage);
  }

  std::vector<InputAccount> inputs = examine_inputs(options.inputs);
  if (auto reason = contradiction(options, inputs)) {
    print_error(*reason);
    return stop(exit_usage);
  }
  const OutputPlan plan = output_plan(options);
  std::vector<WorkItem> work_list = gather_work(inputs, plan);
  if (plan.place != OutputPlan::Place::Beside) make_output_folders(work_list);
  const std::vector<ConversionResult> results = convert_batch(
      work_list, {.scale = options.scale, .keep_unchanged = options.keep_unchanged}, options.jobs,
      options.verbose);

  RunSummary summary{options, inputs, work_list, results, count_run(inputs, results),
                     platform::monotonic_nanoseconds() - start, 0};
  const int strict = strict_status(summary.counts, work_list.size());
  summary.exit_status = options.strict ? strict : 0;
  print("Converter", ConsoleColor::White, summary_line(summary));
  int status = summary.exit_status;
  if (options.report && !write_report(*options.report, summary) && options.strict) {
    status = exit_some_failed;
  }
  if (!options.skip_pause) console::pause();
  return status;
}

}  // namespace ambrel
