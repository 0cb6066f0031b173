// Win32 fatal faults: an unhandled-exception filter for the system's exceptions (access
// violations, illegal instructions, ...), a first-chance handler for stack overflows, a SIGABRT
// handler for abort(), and std::set_terminate for C++ exceptions that nothing caught.
#include <windows.h>

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string_view>

#include "norvik/platform/fatal.hpp"
#include "../fatal_hooks.hpp"

namespace norvik::platform {
namespace {

// The stack of the thread that reports a stack overflow.
constexpr SIZE_T reporting_stack_size = 1024 * 1024;

// C++ exceptions travel as system exceptions with this code (in the low 29 bits). The runtime
// expects an unhandled one to be continued, so that std::terminate can run.
constexpr DWORD gcc_exception_code = 0x20474343;

std::string_view describe(DWORD code) noexcept {
  switch (code) {
    case EXCEPTION_ACCESS_VIOLATION: return "EXCEPTION_ACCESS_VIOLATION (invalid memory reference)";
    case EXCEPTION_IN_PAGE_ERROR: return "EXCEPTION_IN_PAGE_ERROR (page could not be read)";
    case EXCEPTION_STACK_OVERFLOW: return "EXCEPTION_STACK_OVERFLOW (stack overflow)";
    case EXCEPTION_ILLEGAL_INSTRUCTION:
      return "EXCEPTION_ILLEGAL_INSTRUCTION (illegal instruction)";
    case EXCEPTION_PRIV_INSTRUCTION: return "EXCEPTION_PRIV_INSTRUCTION (privileged instruction)";
    case EXCEPTION_INT_DIVIDE_BY_ZERO:
      return "EXCEPTION_INT_DIVIDE_BY_ZERO (integer division by zero)";
    case EXCEPTION_INT_OVERFLOW: return "EXCEPTION_INT_OVERFLOW (integer overflow)";
    case EXCEPTION_DATATYPE_MISALIGNMENT:
      return "EXCEPTION_DATATYPE_MISALIGNMENT (misaligned data)";
    case EXCEPTION_ARRAY_BOUNDS_EXCEEDED:
      return "EXCEPTION_ARRAY_BOUNDS_EXCEEDED (array bounds exceeded)";
    case EXCEPTION_FLT_DIVIDE_BY_ZERO:
    case EXCEPTION_FLT_INVALID_OPERATION:
    case EXCEPTION_FLT_OVERFLOW:
    case EXCEPTION_FLT_UNDERFLOW:
    case EXCEPTION_FLT_INEXACT_RESULT:
    case EXCEPTION_FLT_DENORMAL_OPERAND:
    case EXCEPTION_FLT_STACK_CHECK: return "floating-point exception";
    case STATUS_HEAP_CORRUPTION: return "STATUS_HEAP_CORRUPTION (heap corruption)";
    case STATUS_STACK_BUFFER_OVERRUN: return "STATUS_STACK_BUFFER_OVERRUN (security check failed)";
    default: return "system exception";
  }
}

LONG WINAPI on_unhandled_exception(EXCEPTION_POINTERS* pointers) {
  const EXCEPTION_RECORD* record = pointers != nullptr ? pointers->ExceptionRecord : nullptr;
  if (record == nullptr) fatal("unhandled system exception");
  if ((record->ExceptionCode & 0x20FFFFFF) == gcc_exception_code &&
      (record->ExceptionFlags & EXCEPTION_NONCONTINUABLE) == 0) {
    return EXCEPTION_CONTINUE_EXECUTION;
  }
  static MessageBuffer message;
  message << "fatal exception " << describe(record->ExceptionCode) << " code ";
  message.hex(record->ExceptionCode, 8);
  if (record->ExceptionCode == EXCEPTION_ACCESS_VIOLATION && record->NumberParameters >= 2) {
    const ULONG_PTR kind = record->ExceptionInformation[0];
    message << (kind == 0 ? " reading" : kind == 8 ? " executing" : " writing") << " address ";
    message.hex(record->ExceptionInformation[1]);
  } else {
    message << " at address ";
    message.hex(reinterpret_cast<std::uintptr_t>(record->ExceptionAddress));
  }
  fatal(message.view());
}

// A stack overflow leaves too little stack to report from (the system's own dispatch may not
// even reach the unhandled-exception filter): it is caught first, and reported from a thread
// with a stack of its own while the failing thread waits.
MessageBuffer overflow_message;

DWORD WINAPI report_overflow(void*) { fatal(overflow_message.view()); }

LONG WINAPI on_first_chance_exception(EXCEPTION_POINTERS* pointers) {
  const EXCEPTION_RECORD* record = pointers != nullptr ? pointers->ExceptionRecord : nullptr;
  if (record == nullptr || record->ExceptionCode != EXCEPTION_STACK_OVERFLOW) {
    return EXCEPTION_CONTINUE_SEARCH;
  }
  overflow_message << "fatal exception " << describe(record->ExceptionCode) << " code ";
  overflow_message.hex(record->ExceptionCode, 8);
  overflow_message << " at address ";
  overflow_message.hex(reinterpret_cast<std::uintptr_t>(record->ExceptionAddress));
  HANDLE reporter = ::CreateThread(nullptr, reporting_stack_size, report_overflow, nullptr,
                                   STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (reporter != nullptr) (void)::WaitForSingleObject(reporter, INFINITE);
  terminate_process();
}

extern "C" void on_abort(int) { fatal("abort() called"); }

}  // namespace

void install_fatal_hooks() noexcept {
  // No error dialog box of the system's own, for a fault or for a missing drive.
  (void)::SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
  (void)::AddVectoredExceptionHandler(1, on_first_chance_exception);
  (void)::SetUnhandledExceptionFilter(on_unhandled_exception);
  (void)std::signal(SIGABRT, on_abort);
  std::set_terminate(report_uncaught_exception);
}

}  // namespace norvik::platform
