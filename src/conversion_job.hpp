#pragma once
// The conversion job: one source file read, scaled and written as a Vorn file beside it.
#include <filesystem>

namespace ambrel {

// Announces the file, converts it with the reader and writer of its kind (by extension:
// "pravex" is an animation, anything else a model) and prints one line if it fails. True when
// the file was converted.
bool convert_asset(const std::filesystem::path& source, float scale);

}  // namespace ambrel
