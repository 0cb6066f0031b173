#pragma once
// The animation writer: an Animation becomes a Vorn tree (curve nodes, notification nodes,
// curve-mode override nodes) written beside its source file. The keys go from the animation's
// source to the output in pieces: the source stays open until the output is written.
#include <filesystem>
#include <memory_resource>

#include "norvik/animation/animation.hpp"
#include "norvik/io/byte_source.hpp"
#include "norvik/io/file_output.hpp"
#include "norvik/io/io_error.hpp"
#include "norvik/io/run.hpp"
#include "norvik/vorn/vorn_node.hpp"

namespace norvik::animation::animation_file_type_vorn {

// The tree of `animation`, complete: its keys as runs of the animation's source, so the tree is
// encoded with that source (vorn::encode). Its nodes and small values are allocated from
// `arena`, which must outlive it.
vorn::VornFile build_tree(const Animation& animation,
                          std::pmr::memory_resource* arena = std::pmr::get_default_resource());

// Builds the tree and writes it to `output`, reading the keys from `source`. An earlier output
// file is replaced only by a complete new one, never the source itself, and only while the
// source stays as it was when opened (io::write_file_replacing; `options` as there, its source
// and size set here).
io::IoResult<io::Written> to_vorn(const std::filesystem::path& output, const Animation& animation,
                                  io::ByteSource& source, const io::WriteOptions& options = {});

}  // namespace norvik::animation::animation_file_type_vorn
