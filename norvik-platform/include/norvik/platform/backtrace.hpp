#pragma once
// The call stack of the current thread, resolved as far as the system allows.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace norvik::platform {

struct BacktraceFrame {
  std::uintptr_t address = 0;
  std::string function;            // demangled; empty when unknown
  std::string file;                // source file; empty when unknown
  std::uint32_t line = 0;          // 0 when unknown
  std::string module;              // the executable or shared library; empty when unknown
  std::uintptr_t module_offset = 0;
};

// Loads what capturing needs, so that a later capture on a failing path does as little as
// possible. Optional.
void prepare_backtrace() noexcept;

// The frames from the caller of capture_backtrace outwards, or nothing when the platform
// cannot take a backtrace.
std::optional<std::vector<BacktraceFrame>> capture_backtrace();

}  // namespace norvik::platform
