#pragma once
// The conversion job: one source file read, scaled and written as its Vorn file.
#include "discovery.hpp"
#include "norvik/io/file_output.hpp"
#include "norvik/io/io_error.hpp"

namespace ambrel {

// How every file of a run is converted.
struct ConversionSettings {
  float scale = 1.0f;
  bool keep_unchanged = false;  // an earlier output of exactly the new bytes is left as it is
};

// What became of one file: its output written (or kept, unchanged), or the error that failed it.
using ConversionResult = norvik::io::IoResult<norvik::io::Written>;

// The job in three steps, so that files can be converted on other threads while one thread
// prints: the "Converting" line; the conversion as the file's source format, which prints
// nothing (a path of no format fails, a file refused before it is read fails with that reason,
// and so does a file that needs more memory than the system gives); the line of a failure and,
// with `reason` or for a file refused before it was read, a line with the error as
// ambrel-inspect describes it. With a `group`, a new output waits there to be committed
// (Written::pending) instead of taking its place at once.
void print_converting(const WorkItem& source);
ConversionResult convert_silently(const WorkItem& source, const ConversionSettings& settings,
                                  norvik::io::OutputGroup* group = nullptr);
// True when `result` failed only because memory, open files or disk space ran out (an allocation
// refused, or such a system error: platform::is_resource_shortage), which the other conversions
// of the moment may have taken; nothing of it stays, so it may be converted again.
bool out_of_resources(const ConversionResult& result) noexcept;
void print_failed(const WorkItem& source, const norvik::io::IoError& error, bool reason);

}  // namespace ambrel
