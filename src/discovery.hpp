#pragma once
// Asset discovery: the inputs of the command line become the work list of source files.
#include <filesystem>
#include <vector>

#include "ambrel/formats.hpp"

namespace ambrel {

// One source file to convert, its format as its extension names it, and the Vorn file it
// becomes (beside it).
struct WorkItem {
  std::filesystem::path path;
  const SourceFormat* format = nullptr;
  std::filesystem::path output;
};

// The source files named directly, in input order, then those directly inside each input
// folder, in the system's listing order (sub-folders are not searched). Each path is examined
// once: its extension first, and only one that names a source format is asked whether it is a
// folder (an input is always asked, for a folder is listed). Prints an error line for each
// folder that cannot be listed and, last, how many source files were found.
std::vector<WorkItem> discover_assets(const std::vector<std::filesystem::path>& inputs);

}  // namespace ambrel
