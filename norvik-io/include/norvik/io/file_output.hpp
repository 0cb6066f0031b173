#pragma once
// Writing a whole file so that it appears complete or not at all.
#include <cstdint>
#include <filesystem>
#include <functional>

#include "norvik/io/buffered_writer.hpp"
#include "norvik/io/byte_source.hpp"
#include "norvik/io/io_error.hpp"

namespace norvik::io {

// Writes `target` through a BufferedWriter: `body` writes into a temporary file beside the
// target, which replaces the target only after every byte has been written out and the file
// closed. On any failure the temporary file is removed and an earlier target stays as it was.
// An existing read-only target fails before anything is written; a symbolic link at `target`
// is replaced, its target never written.
// When the folder refuses the temporary file (access denied) but holds a writable earlier
// target, a regular file, that file is emptied and written in place; a failure part-way then
// leaves it partly written.
// A pipe, a socket or a device at `target`, or a symbolic link to one, is never replaced: that
// fails before anything is written, and the node stays as it was.
// `source`, when given, is what `body` reads the output from: a target that is that very file
// (a hard link, or the file a source link leads to) fails before anything is written ("the
// output would replace its own source"); and once every byte is written, a source that changed
// since it was opened (ByteSource::check_unchanged) fails, the earlier target kept.
// `expected_size`, when the caller knows it, is the number of bytes `body` writes: room for more
// than a buffer's worth is set aside on the disk first, where the system can
// (platform::File::reserve). The file holds the bytes written, whatever the number given.
// `helpers` (0 or 1) is the threads it may use beside the caller's: with one, each full buffer
// is written out on it while `body` goes on filling the next.
IoStatus write_file_replacing(const std::filesystem::path& target,
                              const std::function<IoStatus(BufferedWriter&)>& body,
                              ByteSource* source = nullptr,
                              std::uint64_t expected_size = 0, unsigned helpers = 0);

}  // namespace norvik::io
