#pragma once
// Reader of Pravex animations (.pravex): one forward pass into an Animation.
#include <cstddef>
#include <filesystem>

#include "norvik/animation/animation.hpp"
#include "norvik/io/buffered_reader.hpp"
#include "norvik/io/byte_source.hpp"
#include "norvik/io/io_error.hpp"

namespace pravex {

// Opens the file for reading only (shared with other processes) and reads it; the file is
// closed before returning.
norvik::io::IoResult<norvik::animation::Animation> read(const std::filesystem::path& path);

// Reads an animation from `source` through a buffer of `buffer_size` bytes. Errors carry the
// offset and what was being read ("bone name 3").
norvik::io::IoResult<norvik::animation::Animation> read(
    norvik::io::ByteSource& source,
    std::size_t buffer_size = norvik::io::BufferedReader::default_buffer_size);

}  // namespace pravex
