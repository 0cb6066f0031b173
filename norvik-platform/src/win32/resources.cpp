#include <windows.h>
#include <psapi.h>

#include "norvik/platform/resources.hpp"

namespace norvik::platform {

std::uint64_t peak_resident_bytes() noexcept {
  PROCESS_MEMORY_COUNTERS counters{};
  counters.cb = sizeof counters;
  // The K32 entry point lives in KERNEL32, so no psapi.dll is needed.
  if (!::K32GetProcessMemoryInfo(::GetCurrentProcess(), &counters, sizeof counters)) return 0;
  return counters.PeakWorkingSetSize;
}

}  // namespace norvik::platform
