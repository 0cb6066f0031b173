#include "run_driver.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "ambrel/command_line.hpp"
#include "ambrel/crash.hpp"
#include "ambrel/paths.hpp"
#include "batch.hpp"
#include "discovery.hpp"
#include "formatting.hpp"
#include "norvik/console/console.hpp"
#include "norvik/platform/file.hpp"
#include "norvik/platform/memory.hpp"
#include "norvik/platform/process.hpp"
#include "norvik/platform/terminal.hpp"
#include "norvik/platform/threads.hpp"
#include "options.hpp"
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

// The arguments with the options taken out.
RunOptions read_run_options(std::vector<std::filesystem::path::string_type> arguments) {
  auto taken = take_options(std::move(arguments));
  // Without --jobs, as many workers as there are processors the process may use.
  RunOptions options{taken.scale, taken.skip_pause,
                     taken.jobs != 0 ? taken.jobs : platform::usable_processors(), {}};
  options.inputs.reserve(taken.inputs.size());
  for (auto& input : taken.inputs) options.inputs.emplace_back(std::move(input));
  return options;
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
    text = usage_text(platform::slash_question_asks_help(),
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
  // nothing is created (no configuration folder) and nothing is converted.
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

  const RunOptions options = read_run_options(std::move(arguments));
#if AMBREL_TEST_HOOKS
  show_inputs_when_asked(options);
#endif
  const std::uint64_t start = platform::monotonic_nanoseconds();
  print("Converter", ConsoleColor::White,
        "Using a scale of " + format_scale(options.scale) + ", configure with `--scale 1.0`");

  if (options.inputs.empty()) {
    print("Warning", ConsoleColor::Orange,
          "Either drag and drop files or folders onto the app, or use the command line!");
    if (!options.skip_pause) console::pause();
    return 0;
  }
  print("Converter", ConsoleColor::White,
        "Received " + std::to_string(options.inputs.size()) + " files/folders to convert");

  const auto work_list = discover_assets(options.inputs);
  const BatchCounts counts = convert_batch(work_list, {.scale = options.scale}, options.jobs);

  const std::uint64_t elapsed = platform::monotonic_nanoseconds() - start;
  const std::uint32_t total = counts.converted + counts.failed;
  print("Converter", ConsoleColor::White,
        "Finished with " + std::to_string(counts.converted) + " of " + std::to_string(total) +
            " assets converted in " + format_elapsed(elapsed));
  if (!options.skip_pause) console::pause();
  return 0;
}

}  // namespace ambrel
