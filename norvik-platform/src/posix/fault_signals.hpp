#pragma once
// The signals by which the system reports a fault of the process itself.
#include <signal.h>

namespace norvik::platform {

inline constexpr int fault_signals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

}  // namespace norvik::platform
