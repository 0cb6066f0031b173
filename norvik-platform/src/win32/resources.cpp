// Win32 resources: the process's memory counters and the limits of the job it belongs to.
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

ResourceRoom resource_room() noexcept {
  ResourceRoom room;
  // Without a handle: the job this process belongs to, if any (otherwise the call fails).
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION job{};
  if (!::QueryInformationJobObject(nullptr, JobObjectExtendedLimitInformation, &job, sizeof job,
                                   nullptr) ||
      (job.BasicLimitInformation.LimitFlags & JOB_OBJECT_LIMIT_PROCESS_MEMORY) == 0) {
    return room;
  }
  PROCESS_MEMORY_COUNTERS_EX counters{};
  counters.cb = sizeof counters;
  const std::uint64_t limit = job.ProcessMemoryLimit;
  std::uint64_t committed = limit;  // unknown: as if all of it were taken
  if (::K32GetProcessMemoryInfo(::GetCurrentProcess(),
                                reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&counters),
                                sizeof counters)) {
    committed = counters.PrivateUsage;
  }
  room.address_space = limit > committed ? limit - committed : 0;
  return room;
}

int out_of_memory_code() noexcept { return ERROR_NOT_ENOUGH_MEMORY; }

bool is_resource_shortage(int code) noexcept {
  switch (static_cast<DWORD>(code)) {
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
    case ERROR_COMMITMENT_LIMIT:
    case ERROR_NO_SYSTEM_RESOURCES:
    case ERROR_NONPAGED_SYSTEM_RESOURCES:
    case ERROR_PAGED_SYSTEM_RESOURCES:
    case ERROR_WORKING_SET_QUOTA:
    case ERROR_PAGEFILE_QUOTA:
    case ERROR_TOO_MANY_OPEN_FILES:
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return true;
    default: return false;
  }
}

void take_open_file_allowance() noexcept {}

}  // namespace norvik::platform
