#include "conversion_job.hpp"

#include <new>
#include <string>

#include "ambrel/formats.hpp"
#include "ambrel/paths.hpp"
#include "norvik/console/console.hpp"
#include "norvik/io/byte_source.hpp"
#include "norvik/platform/resources.hpp"
#include "norvik/platform/test_faults.hpp"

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

ConversionResult convert(const WorkItem& item, const ConversionSettings& settings,
                         norvik::io::OutputGroup* group) {
  if (item.refused) return std::unexpected(*item.refused);
  if (item.format == nullptr) {
    // No reader is guessed for a path of no source format.
    return std::unexpected(norvik::io::invalid_data("not a Pravex or Stroval file"));
  }
  auto source = norvik::io::FileSource::open(item.path);
  if (!source) return std::unexpected(std::move(source.error()));
  return item.format->convert(item.output, *source, settings.scale,
                              {.keep_unchanged = settings.keep_unchanged, .group = group});
}

}  // namespace

void print_converting(const WorkItem& source) {
  const std::string name = quoted_name(source);
  const ConsoleSpan announce[] = {{"\xE2\x80\xA2 Converting ", ConsoleColor::White, {}},
                                  {name, ConsoleColor::Green, {}}};
  norvik::console::print_labelled("Converter", announce, true);
}

ConversionResult convert_silently(const WorkItem& source, const ConversionSettings& settings,
                                  norvik::io::OutputGroup* group) {
  try {
#if AMBREL_TEST_HOOKS
    // What fails this file alone is what a fault test counts (test_faults.hpp).
    const norvik::platform::FaultScope counted;
#endif
    return convert(source, settings, group);
  } catch (const std::bad_alloc&) {
    // A file that needs more memory than the system gives fails alone; what it took is freed.
    return std::unexpected(norvik::io::out_of_memory());
  }
}

bool out_of_resources(const ConversionResult& result) noexcept {
  return !result && result.error().kind == norvik::io::IoErrorKind::Os &&
         norvik::platform::is_resource_shortage(result.error().os_code);
}

void print_failed(const WorkItem& source, const norvik::io::IoError& error, bool reason) {
  const std::string name = quoted_name(source);
  const ConsoleSpan failure[] = {
      {"\xE2\x80\xA2 Failed to convert: " + name, ConsoleColor::Red, {}}};
  norvik::console::print_labelled("Error", failure, true);
  if (!reason && !source.refused) return;
  // Indented under the name; a name or a system message inside cannot steer the terminal.
  const ConsoleSpan why[] = {
      {"  " + escape_controls(norvik::io::describe(error)), ConsoleColor::Red, {}}};
  norvik::console::print_labelled("Error", why, true);
}

}  // namespace ambrel
