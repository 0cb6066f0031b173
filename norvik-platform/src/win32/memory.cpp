// The Windows heap offers no control of the kind: large pages need a privilege that ordinary
// accounts lack.
#include "norvik/platform/memory.hpp"

namespace norvik::platform {

void keep_heap_memory() noexcept {}

}  // namespace norvik::platform
