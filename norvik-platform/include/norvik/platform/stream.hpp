#pragma once
// Reading a stream from its start to its end, whatever it is: standard input, or a named file
// of any kind (a regular file, a pipe, a device). Unlike File::open_read, which refuses anything
// but a regular file, this waits for a pipe's writer: it is for what the user names as a stream
// (a list of inputs, which `find ... | ambrel --files-from -` pipes in).
#include <cstddef>
#include <filesystem>
#include <string>

#include "norvik/platform/os_error.hpp"

namespace norvik::platform {

// Every byte up to the end of the stream. More than `limit` bytes fail (an endless device such
// as /dev/zero), with the error's code 0. A folder fails.
OsResult<std::string> read_standard_input(std::size_t limit);
OsResult<std::string> read_stream(const std::filesystem::path& path, std::size_t limit);

}  // namespace norvik::platform
