/*
 * Reports the process's peak resident memory so far in bytes, or 0 when getrusage fails.
 */
#include <sys/resource.h>

#include "norvik/platform/resources.hpp"

namespace norvik::platform {

std::uint64_t peak_resident_bytes() noexcept {
  rusage usage{};
  if (::getrusage(RUSAGE_SELF, &usage) != 0) return 0;
  return static_cast<std::uint64_t>(usage.ru_maxrss) * 1024;  // Linux reports KiB
}

}  // namespace norvik::platform
