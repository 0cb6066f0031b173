#include "conversion_job.hpp"

#include <new>
#include <string>

#include "ambrel/formats.hpp"
#include "ambrel/paths.hpp"
#include "norvik/console/console.hpp"
#include "norvik/io/byte_source.hpp"
#include "norvik/platform/resources.hpp"

namespace ambrel {
namespace {

using norvik::console::ConsoleColor;
using norvik::console::ConsoleSpan;

// The file's name as its lines show it: control characters escaped, between double quotes.
std::string quoted_name(const WorkItem& source) {
  const std::string name = escape_controls(display_name(source.path));
  std::string shown;
  shown.reserve(name.size() + 2);
  shown += '"';
  shown += name;
  shown += '"';
  return shown;
}

// The error's text is never shown: only its kind and code decide the result.
Conversion convert(const SourceFormat& format, const std::filesystem::path& path, float scale,
                   unsigned helpers) {
  auto source = norvik::io::FileSource::open(path);
  const norvik::io::IoStatus converted =
      source ? format.convert(path, *source, scale, helpers) : std::unexpected(source.error());
  if (converted) return Conversion::Converted;
  const norvik::io::IoError& error = converted.error();
  return error.kind == norvik::io::IoErrorKind::Os &&
                 norvik::platform::is_resource_shortage(error.os_code)
             ? Conversion::OutOfResources
             : Conversion::Failed;
}

}  // namespace

void print_converting(const WorkItem& source) {
  const std::string name = quoted_name(source);
  const ConsoleSpan announce[] = {{"\xE2\x80\xA2 Converting ", ConsoleColor::White, {}},
                                  {name, ConsoleColor::Green, {}}};
  norvik::console::print_labelled("Converter", announce, true);
}

Conversion convert_silently(const WorkItem& source, float scale, unsigned helpers) {
  // A path of no source format fails: no reader is guessed for it.
  if (source.format == nullptr) return Conversion::Failed;
  try {
    return convert(*source.format, source.path, scale, helpers);
  } catch (const std::bad_alloc&) {
    // A file that needs more memory than the system gives fails alone; what it took is freed.
    return Conversion::OutOfResources;
  }
}

void print_failed(const WorkItem& source) {
  const std::string name = quoted_name(source);
  const ConsoleSpan failure[] = {
      {"\xE2\x80\xA2 Failed to convert: " + name, ConsoleColor::Red, {}}};
  norvik::console::print_labelled("Error", failure, true);
}

}  // namespace ambrel
