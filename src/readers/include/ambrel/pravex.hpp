#pragma once
// Reader of Pravex animations (.pravex): one pass that checks the whole file and makes an
// Animation of its small items and of where its curves' keys lie (read when the output is
// written).
#include <cstddef>

#include "norvik/animation/animation.hpp"
#include "norvik/io/buffered_reader.hpp"
#include "norvik/io/byte_source.hpp"
#include "norvik/io/io_error.hpp"

namespace pravex {

// Reads an animation from `source` through a buffer of `buffer_size` bytes. Errors carry the
// offset and what was being read ("bone name 3"). The curves' keys are runs of `source`, which
// must stay open while they are used.
norvik::io::IoResult<norvik::animation::Animation> read(
    norvik::io::ByteSource& source,
    std::size_t buffer_size = norvik::io::BufferedReader::default_buffer_size);

}  // namespace pravex
