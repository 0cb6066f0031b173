#pragma once
// The conversion job: one source file read, scaled and written as a Vorn file beside it.
#include "discovery.hpp"

namespace ambrel {

// The job in three steps, so that files can be converted on other threads while one thread
// prints: the "Converting" line; the conversion as the file's source format, which prints
// nothing (true when converted; a path of no format fails; `helpers`: the threads it may add to
// its own, see SourceFormat::convert); the line of a failure.
void print_converting(const WorkItem& source);
bool convert_silently(const WorkItem& source, float scale, unsigned helpers);
void print_failed(const WorkItem& source);

}  // namespace ambrel
