#pragma once
// Parses a Vorn file back into its tree, validating every field: magic, version, flags, each
// node's length against its contents, counts against the bytes left, names and strings as
// UTF-8, and that nothing follows the last root.
#include <cstddef>
#include <filesystem>
#include <span>

#include "norvik/io/byte_source.hpp"
#include "norvik/io/io_error.hpp"
#include "norvik/vorn/vorn_node.hpp"

namespace norvik::vorn {

// Trees nested deeper than this are refused rather than risk the stack.
inline constexpr std::size_t max_node_depth = 1000;

io::IoResult<VornFile> read(io::ByteSource& source);
io::IoResult<VornFile> read_file(const std::filesystem::path& path);
io::IoResult<VornFile> read_memory(std::span<const std::byte> bytes);

}  // namespace norvik::vorn
