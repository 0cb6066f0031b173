#include "discovery.hpp"

#include <string>

#include "ambrel/formats.hpp"
#include "ambrel/paths.hpp"
#include "norvik/console/console.hpp"
#include "norvik/platform/folders.hpp"

namespace ambrel {
namespace {

namespace platform = norvik::platform;
using norvik::console::ConsoleColor;
using norvik::console::ConsoleSpan;

bool is_separator(std::filesystem::path::value_type c) {
  return c == '/' || c == std::filesystem::path::preferred_separator;
}

// The folder's path unchanged, a separator unless it already ends with one, then the name.
std::filesystem::path join(const std::filesystem::path& folder,
                           const std::filesystem::path& name) {
  std::filesystem::path::string_type text = folder.native();
  if (!text.empty() && !is_separator(text.back())) {
    text += std::filesystem::path::preferred_separator;
  }
  text += name.native();
  return std::filesystem::path(std::move(text));
}

// A source file: an extension naming a source format, and not a folder (examined now).
bool is_source_file(const std::filesystem::path& path) {
  return source_format_of(path) != nullptr && !platform::is_folder(path);
}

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

std::vector<std::filesystem::path> discover_assets(
    const std::vector<std::filesystem::path>& inputs) {
  std::vector<const std::filesystem::path*> folders;
  for (const auto& input : inputs) {
    if (platform::is_folder(input)) {
      folders.push_back(&input);
    } else if (source_format_of(input) == nullptr && !platform::path_exists(input)) {
      // One named as a source stays in the list: its conversion fails and says so.
      report_missing(input);
    }
  }

  std::vector<std::filesystem::path> candidates(inputs);
  for (const std::filesystem::path* folder : folders) {
    auto listing = platform::list_directory(*folder);
    if (!listing) {
      report_unlisted(*folder);
      continue;
    }
    for (const auto& name : listing->names) {
      std::filesystem::path entry = join(*folder, name);
      if (platform::is_folder(entry)) continue;
      if (source_format_of(entry) != nullptr) candidates.push_back(std::move(entry));
    }
    // A listing the system gave up part-way keeps what it found, and says so.
    if (!listing->complete) report_unlisted(*folder);
  }

  std::vector<std::filesystem::path> work_list;
  for (auto& candidate : candidates) {
    if (is_source_file(candidate)) work_list.push_back(std::move(candidate));
  }

  const ConsoleSpan found[] = {
      {"Found " + std::to_string(work_list.size()) + ' ' + format_names() + " files",
       ConsoleColor::White, {}}};
  norvik::console::print_labelled("Converter", found, true);
  return work_list;
}

}  // namespace ambrel
