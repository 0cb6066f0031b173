#pragma once
// The conversion job: one source file read, scaled and written as a Vorn file beside it.
#include <cstdint>

#include "discovery.hpp"

namespace ambrel {

// How a conversion ended. OutOfResources: it failed because memory, open files or disk space ran
// out (std::bad_alloc, or such a system error: platform::is_resource_shortage), which the other
// conversions of the moment may have taken; nothing was written, so it may be converted again.
enum class Conversion : std::uint8_t { Converted, Failed, OutOfResources };

// The job in three steps, so that files can be converted on other threads while one thread
// prints: the "Converting" line; the conversion as the file's source format, which prints
// nothing (a path of no format fails; `helpers`: the threads it may add to its own, see
// SourceFormat::convert); the line of a failure.
void print_converting(const WorkItem& source);
Conversion convert_silently(const WorkItem& source, float scale, unsigned helpers);
void print_failed(const WorkItem& source);

}  // namespace ambrel
