#include "norvik/platform/fatal.hpp"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "fatal_hooks.hpp"

namespace norvik::platform {
namespace {
std::atomic<FatalHandler> installed_handler{nullptr};
std::atomic<bool> failing{false};
// This thread is the one that reports: it failed again while reporting.
thread_local bool reporting = false;
}  // namespace

void set_fatal_handler(FatalHandler handler) noexcept { installed_handler.store(handler); }

void fatal(std::string_view message, std::source_location where) noexcept {
  // The user's terminal first: the report below might itself fail.
  restore_terminal_input();
  // A second internal error while the first is being reported ends the process at once when it
  // comes from the reporting thread itself; another thread waits for the report to end the
  // process, so that the report is written once and whole.
  if (failing.exchange(true)) {
    if (!reporting) park_this_thread();
    // The report itself failed: the other outputs in flight are still removed.
    remove_temporary_files_in_flight();
  } else {
    reporting = true;
    if (FatalHandler handler = installed_handler.load()) {
      handler(FatalError{message, where});
    } else {
      // Without a handler the error is not lost: it goes to standard error.
      std::fprintf(stderr, "panicked at %s:%u:%u:\n%.*s\n", where.file_name(),
                   static_cast<unsigned>(where.line()), static_cast<unsigned>(where.column()),
                   static_cast<int>(message.size()), message.data());
      std::fflush(stderr);
    }
    // The other workers' outputs in flight are not left behind as temporary files.
    remove_temporary_files_in_flight();
  }
  terminate_process();
}

void terminate_process() noexcept {
  restore_terminal_input();
  end_process_now(101);
}

void report_uncaught_exception() noexcept {
  static std::atomic_flag terminating = ATOMIC_FLAG_INIT;
  thread_local bool describing = false;
  // Failing again while describing the exception ends the process at once; an exception on
  // another thread meanwhile waits for the first one's report to end the process.
  if (terminating.test_and_set()) {
    if (describing) terminate_process();
    park_this_thread();
  }
  describing = true;
  // Built without memory: the exception may be a std::bad_alloc.
  static MessageBuffer message;
  if (std::current_exception()) {
    message << "uncaught exception";
    try {
      throw;  // the exception being handled, neither copied nor wrapped
    } catch (const std::exception& error) {
      message << ": " << error.what();
    } catch (...) {
    }
  } else {
    message << "terminate called without an active exception";
  }
  fatal(message.view());
}

}  // namespace norvik::platform
