#pragma once
// What the process has used so far.
#include <cstdint>

namespace norvik::platform {

// The largest resident memory of this process so far, in bytes (0 when unknown).
std::uint64_t peak_resident_bytes() noexcept;

}  // namespace norvik::platform
