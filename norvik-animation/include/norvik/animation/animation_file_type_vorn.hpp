#pragma once
// The animation writer: an Animation becomes a Vorn tree (curve nodes, notification nodes,
// curve-mode override nodes) written beside its source file.
#include <filesystem>

#include "norvik/animation/animation.hpp"
#include "norvik/io/io_error.hpp"
#include "norvik/vorn/vorn_node.hpp"

namespace norvik::animation::animation_file_type_vorn {

// The tree of `animation`, complete and ready to write. The keyframes are not copied: they are
// encoded from `animation` when the tree is written, so `animation` must stay alive and
// unchanged as long as the tree is used.
vorn::VornFile build_tree(const Animation& animation);
// A temporary would be gone before its tree is written.
vorn::VornFile build_tree(const Animation&& animation) = delete;

// Builds the tree and writes it to the source path with its extension replaced by "vorn"
// (see vorn::output_path). An earlier output file is replaced only by a complete new one.
io::IoStatus to_vorn(const std::filesystem::path& source, const Animation& animation);

}  // namespace norvik::animation::animation_file_type_vorn
