#pragma once
// Reader of Stroval models (.stroval): one pass that checks the whole file and makes a Model of
// its small items and of where its large arrays lie (they are read when the output is written).
#include <cstddef>
#include <string>
#include <string_view>

#include "norvik/io/buffered_reader.hpp"
#include "norvik/io/byte_source.hpp"
#include "norvik/io/io_error.hpp"
#include "norvik/model/model.hpp"

namespace stroval {

// Reads a model from `source` through a buffer of `buffer_size` bytes. Errors carry the offset
// and what was being read ("mesh 2, face 17"). The model's arrays are runs of `source`, which
// must stay open while they are used.
norvik::io::IoResult<norvik::model::Model> read(
    norvik::io::ByteSource& source,
    std::size_t buffer_size = norvik::io::BufferedReader::default_buffer_size);

// The safe form of a bone or material name: no spaces, path or control characters, no
// reserved device name, no trailing dots, never empty, never "default", never a leading digit.
std::string sanitize_name(std::string_view name);

}  // namespace stroval
