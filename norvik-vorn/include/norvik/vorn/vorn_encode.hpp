#pragma once
// A Vorn tree's encoding: its layout (every length, where every room lies, the file's size),
// found in one walk that is the only place the format's limits are checked, and the encoder
// that writes the tree as the layout measured it.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <vector>

#include "norvik/io/buffered_writer.hpp"
#include "norvik/io/byte_source.hpp"
#include "norvik/io/file_output.hpp"
#include "norvik/io/io_error.hpp"
#include "norvik/io/run.hpp"
#include "norvik/vorn/vorn_format.hpp"
#include "norvik/vorn/vorn_node.hpp"

namespace norvik::vorn {

struct VornLayout {
  std::vector<std::uint32_t> lengths;  // every node's, in the order they are encoded
  std::vector<std::uint64_t> rooms;    // where each room's values begin in the output, by index
  std::uint64_t size = 0;              // bytes of the whole encoding
};

// The layout of a file: its header and every root. Fails, naming where, when a name, a count or
// a length exceeds the widths of the file's fields.
io::IoResult<VornLayout> layout(const VornFile& file);
// The same for one node and everything below it, encoded alone (no file header).
io::IoResult<VornLayout> layout(const VornNode& node);

// Encodes `file` onto `out` as `layout` (its own) measured it. Values from runs are read from
// `source` through `buffers` (a tree with runs needs a source). The values of each room are
// skipped (BufferedWriter::skip), for the writer to place at layout.rooms[index].
io::IoStatus encode(const VornFile& file, const VornLayout& layout, io::BufferedWriter& out,
                    io::ByteSource* source, io::RunBuffers& buffers);
// One node alone, as layout(node) measured it.
io::IoStatus encode(const VornNode& node, const VornLayout& layout, io::BufferedWriter& out,
                    io::ByteSource* source, io::RunBuffers& buffers);

// The same, laid out first (for tools and tests).
io::IoStatus encode(const VornFile& file, io::BufferedWriter& out, io::ByteSource* source = nullptr);

// Writes `file` in place of `path` (io::write_file_replacing with `options`): laid out before
// the file is created, so that an over-large tree leaves nothing behind, its size set aside,
// then encoded by `body` from that layout.
io::IoResult<io::Written> write_file(
    const std::filesystem::path& path, const VornFile& file, io::WriteOptions options,
    const std::function<io::IoStatus(io::BufferedWriter&, const VornLayout&)>& body);

}  // namespace norvik::vorn
