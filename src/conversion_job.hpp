#pragma once
// The conversion job: one source file read, scaled and written as a Vorn file beside it.
#include "discovery.hpp"

namespace ambrel {

// Announces the file, converts it as its source format and prints one line if it fails (also
// when it has no format). True when the file was converted.
bool convert_asset(const WorkItem& source, float scale);

}  // namespace ambrel
