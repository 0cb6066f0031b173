#pragma once
// The conversion job: one source file read, scaled and written as a Vorn file beside it.
#include <filesystem>

namespace ambrel {

// Announces the file, converts it as the source format its extension names and prints one line
// if it fails (also when the extension names none). True when the file was converted.
bool convert_asset(const std::filesystem::path& source, float scale);

}  // namespace ambrel
