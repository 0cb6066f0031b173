#pragma once
// Asset discovery: the inputs of the command line become the work list of source files.
#include <filesystem>
#include <vector>

namespace ambrel {

// The source files named directly, in input order, then those directly inside each input
// folder, in the system's listing order (sub-folders are not searched). Prints an error line
// for each folder that cannot be listed and, last, how many source files were found.
std::vector<std::filesystem::path> discover_assets(
    const std::vector<std::filesystem::path>& inputs);

}  // namespace ambrel
