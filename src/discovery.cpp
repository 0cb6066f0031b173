#include "discovery.hpp"

#include <string>

#include "ambrel/formats.hpp"
#include "ambrel/paths.hpp"
#include "norvik/console/console.hpp"
#include "norvik/platform/folders.hpp"
#include "norvik/vorn/asset_output.hpp"

namespace ambrel {
namespace {

namespace platform = norvik::platform;
using norvik::console::ConsoleColor;
using norvik::console::ConsoleSpan;

// The names of the source formats as a list in words: "Pravex and Stroval".
std::string format_names() {
  const auto formats = source_formats();
  std::string names;
  for (std::size_t i = 0; i < formats.size(); ++i) {
    if (i != 0) names += i + 1 == formats.size() ? " and " : ", ";
    names += formats[i].name;
  }
  return names;
}

void report_unlisted(const std::filesystem::path& folder) {
  const ConsoleSpan line[] = {
      {"Failed to scan directory for assets: " + quoted(folder), ConsoleColor::Orange, {}}};
  norvik::console::print_labelled("Error", line, true);
}

// An input that is not there: a mistyped name must not pass for an empty run.
void report_missing(const std::filesystem::path& input) {
  const ConsoleSpan line[] = {{"Input not found: " + quoted(input), ConsoleColor::Orange, {}}};
  norvik::console::print_labelled("Error", line, true);
}

}  // namespace

std::vector<WorkItem> discover_assets(const std::vector<std::filesystem::path>& inputs) {
  // The inputs, each examined once: a folder is listed below, a source file kept.
  std::vector<WorkItem> work_list;
  std::vector<const std::filesystem::path*> folders;
  for (const auto& input : inputs) {
    if (platform::is_folder(input)) {
      folders.push_back(&input);
    } else if (const SourceFormat* format = source_format_of(input)) {
      // Kept whether it exists or not: its conversion fails and says so.
      work_list.push_back({input, format, norvik::vorn::output_path(input)});
    } else if (!platform::path_exists(input)) {
      report_missing(input);
    }
  }

  for (const std::filesystem::path* folder : folders) {
    auto listing = platform::list_directory(*folder);
    if (!listing) {
      report_unlisted(*folder);
      continue;
    }
    for (const auto& name : listing->names) {
      // The extension first: an entry of no source format is never examined.
      const SourceFormat* format = source_format_of(name);
      if (format == nullptr) continue;
      // In the form the system takes literally (Windows): a listed aux.pravex is that file.
      std::filesystem::path entry = platform::entry_path(*folder, name);
      if (platform::is_folder(entry)) continue;
      std::filesystem::path output = norvik::vorn::output_path(entry);
      work_list.push_back({std::move(entry), format, std::move(output)});
    }
    // A listing the system gave up part-way keeps what it found, and says so.
    if (!listing->complete) report_unlisted(*folder);
  }

  const ConsoleSpan found[] = {
      {"Found " + std::to_string(work_list.size()) + ' ' + format_names() + " files",
       ConsoleColor::White, {}}};
  norvik::console::print_labelled("Converter", found, true);
  return work_list;
}

}  // namespace ambrel
