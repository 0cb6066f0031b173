// POSIX fatal faults: sigaction(2) on an alternate stack (so a stack overflow is caught too),
// and std::set_terminate for exceptions that nothing caught.
#include <signal.h>

#include <cstddef>
#include <cstdint>
#include <exception>
#include <string_view>

#include "norvik/platform/fatal.hpp"
#include "../fatal_hooks.hpp"
#include "fault_signals.hpp"

namespace norvik::platform {
namespace {

// The main thread's alternate stack (other threads make their own, posix/threads.cpp).
alignas(16) std::byte alternate_stack[fault_stack_size];

std::string_view describe(int signal_number) noexcept {
  switch (signal_number) {
    case SIGSEGV: return "SIGSEGV (invalid memory reference)";
    case SIGBUS: return "SIGBUS (bus error)";
    case SIGFPE: return "SIGFPE (arithmetic exception)";
    case SIGILL: return "SIGILL (illegal instruction)";
    case SIGABRT: return "SIGABRT (aborted)";
    default: return "unexpected signal";
  }
}

extern "C" void on_fault(int signal_number, siginfo_t* info, void*) {
  static MessageBuffer message;
  message << "fatal signal " << describe(signal_number);
  // For a memory fault the address is the one accessed; for SIGILL and SIGFPE, the instruction's.
  if (signal_number != SIGABRT && info != nullptr && info->si_code > 0) {
    message << " at address ";
    message.hex(reinterpret_cast<std::uintptr_t>(info->si_addr));
  }
  fatal(message.view());
}

}  // namespace

void install_fatal_hooks() noexcept {
  stack_t stack{};
  stack.ss_sp = alternate_stack;
  stack.ss_size = sizeof(alternate_stack);
  (void)::sigaltstack(&stack, nullptr);

  struct sigaction action {};
  action.sa_sigaction = on_fault;
  // SA_NODEFER: a fault inside the handler comes back to it, and fatal() then ends the process.
  action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
  sigemptyset(&action.sa_mask);
  for (const int signal_number : fault_signals) (void)::sigaction(signal_number, &action, nullptr);

  std::set_terminate(report_uncaught_exception);
}

}  // namespace norvik::platform
