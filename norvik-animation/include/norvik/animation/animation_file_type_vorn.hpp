#pragma once
// The animation writer: an Animation becomes a Vorn tree (curve nodes, notification nodes,
// curve-mode override nodes) written beside its source file. The keys go from the animation's
// source to the output in pieces: the source stays open until the output is written.
#include <filesystem>

#include "norvik/animation/animation.hpp"
#include "norvik/io/byte_source.hpp"
#include "norvik/io/io_error.hpp"
#include "norvik/io/run.hpp"
#include "norvik/vorn/vorn_node.hpp"

namespace norvik::animation::animation_file_type_vorn {

// The tree of `animation`, complete: its keys as runs of the animation's source, so the tree is
// encoded with that source (VornFile::encode).
vorn::VornFile build_tree(const Animation& animation);

// Writes the file of `animation` node by node onto `out`, never holding the tree: the frames of
// each curve the reader did not go through are found as its nodes are written, the keys read
// from `source` through `buffers`. The output must take placed headers
// (BufferedWriter::place). A length beyond the format's limits fails after writing.
io::IoStatus encode_streamed(io::BufferedWriter& out, const Animation& animation, io::ByteSource& source,
                             io::RunBuffers& buffers);

// Builds the tree and writes it to `path` with its extension replaced by "vorn" (see
// vorn::output_path), reading the keys from `source`. An earlier output file is replaced only
// by a complete new one, never the source itself, and only while the source stays as it was
// when opened (io::write_file_replacing). An animation whose frames were not gone through
// (Curve::frames_known) and whose file takes more than one output buffer and fits the format's
// limits at the widest is written node by node (encode_streamed). With a helper thread (`helpers` 1 or more), the output
// is written out on it while this one makes the next piece.
io::IoStatus to_vorn(const std::filesystem::path& path, const Animation& animation,
                     io::ByteSource& source, unsigned helpers = 0);

}  // namespace norvik::animation::animation_file_type_vorn
