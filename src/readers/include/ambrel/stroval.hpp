#pragma once
// Reader of Stroval models (.stroval): one forward pass into a Model.
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "norvik/io/buffered_reader.hpp"
#include "norvik/io/byte_source.hpp"
#include "norvik/io/io_error.hpp"
#include "norvik/model/model.hpp"

namespace stroval {

// Opens the file for reading only (shared with other processes) and reads it; the file is
// closed before returning.
norvik::io::IoResult<norvik::model::Model> read(const std::filesystem::path& path);

// Reads a model from `source` through a buffer of `buffer_size` bytes. Errors carry the offset
// and what was being read ("mesh 2, face 17").
norvik::io::IoResult<norvik::model::Model> read(
    norvik::io::ByteSource& source,
    std::size_t buffer_size = norvik::io::BufferedReader::default_buffer_size);

// The safe form of a bone or material name: no spaces, path or control characters, no
// reserved device name, no trailing dots, never empty, never "default", never a leading digit.
std::string sanitize_name(std::string_view name);

}  // namespace stroval
