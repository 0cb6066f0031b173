#pragma once
// What the model and animation writers share: where the output goes.
#include <filesystem>

#include "norvik/vorn/vorn_node.hpp"

namespace norvik::vorn {

// The Vorn file beside `source`: the text after the last dot of the file name becomes "vorn";
// a name without a dot, or whose only dot is its first character, gets ".vorn" appended.
// "walk.pravex" -> "walk.vorn", ".pravex" -> ".pravex.vorn", "noext" -> "noext.vorn".
std::filesystem::path output_path(const std::filesystem::path& source);

}  // namespace norvik::vorn
