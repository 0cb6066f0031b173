#pragma once
// Writing a whole file so that it appears complete or not at all.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <vector>

#include "norvik/io/buffered_writer.hpp"
#include "norvik/io/byte_source.hpp"
#include "norvik/io/io_error.hpp"
#include "norvik/platform/file.hpp"

namespace norvik::io {

// Outputs that write_file_replacing leaves to be committed together: each is written whole and
// checked, and takes its target's place only at commit(), which makes them all durable for the
// price of a few syncs in all (platform::ReplacingGroup). Until then an output is a file without
// a name, or with a hidden temporary one, that an interrupt or a crash leaves nothing of. One
// thread at a time adds, moves or commits a group's outputs.
class OutputGroup {
 public:
  std::size_t size() const noexcept { return files_.size(); }
  bool empty() const noexcept { return files_.empty(); }
  // The outputs waiting with a temporary name (platform::temporary_names_at_once).
  std::size_t named() const noexcept { return files_.named(); }
  // Room for `outputs` without allocating: move_to() into this group then cannot fail while it
  // holds fewer.
  void reserve(std::size_t outputs) { files_.reserve(outputs); }
  // Moves every output of this group to the end of `other`, in order; this group is then empty.
  void move_to(OutputGroup& other) { files_.move_to(other.files_); }
  // Commits every output added and calls done(index, status) for each, in the order they were
  // added. The group is then empty. Allocates nothing but a failure's description.
  template <class Done>
  void commit(Done&& done) {
    report(files_.commit(), done);
  }
  // commit() in three steps, so that several threads may put the outputs in place: their data
  // made durable, giving the number of outputs to place (0 when each was committed on its own);
  // place(i) for each i below it, each once, on any thread; then finish_commit(done), which
  // makes the names durable and calls done() as commit() does.
  std::size_t begin_commit() noexcept { return files_.begin_commit(); }
  void place(std::size_t index) noexcept { files_.place(index); }
  template <class Done>
  void finish_commit(Done&& done) {
    report(files_.finish_commit(), done);
  }

 private:
  friend class GroupAccess;
  template <class Done>
  static void report(std::span<const platform::OsResult<void>> results, Done& done) {
    for (std::size_t i = 0; i < results.size(); ++i) done(i, status_of_commit(results[i]));
  }
  static IoStatus status_of_commit(const platform::OsResult<void>& result) noexcept;
  platform::ReplacingGroup files_;
};

struct WriteOptions {
  // What `body` reads the output from: a target that is that very file (a hard link, or the
  // file a source link leads to) fails before anything is written ("the output would replace
  // its own source"); and once every byte is written, a source that changed since it was opened
  // (ByteSource::check_unchanged) fails, the earlier target kept.
  ByteSource* source = nullptr;
  // The number of bytes `body` writes, when the caller knows it: room for more than a buffer's
  // worth is set aside on the disk first, where the system can (platform::File::reserve). The
  // file holds the bytes written, whatever the number given.
  std::uint64_t expected_size = 0;
  // An earlier target, a regular file, that already holds exactly the bytes written is left as
  // it is (its times and identity kept) instead of being replaced.
  bool keep_unchanged = false;
  // Where the new file waits to be committed with others, instead of replacing the target before
  // write_file_replacing returns.
  OutputGroup* group = nullptr;
};

struct Written {
  std::uint64_t size = 0;  // bytes of the file
  bool unchanged = false;  // the earlier target held these bytes and was kept (keep_unchanged)
  bool pending = false;    // in WriteOptions::group, not in place until it is committed
};

// Writes `target` through a BufferedWriter: `body` writes into a new file
// (platform::ReplacingFile), which takes the target's place only once every byte is written,
// and durably: after a crash or a power loss at any moment the target is the earlier file or the
// new one, whole, and once this returns the new one stays. On any failure, and when an
// exception leaves `body` (std::bad_alloc), the new file is removed and an earlier target stays
// as it was. An existing read-only target fails before anything is written; a symbolic link at
// `target` is replaced, its target never written. A folder that refuses new files fails
// ("the folder does not allow new files, ..." when it holds an earlier target): an earlier
// target is never written in place.
// A pipe, a socket or a device at `target`, or a symbolic link to one, is never replaced: that
// fails before anything is written, and the node stays as it was.
IoResult<Written> write_file_replacing(const std::filesystem::path& target,
                                       const std::function<IoStatus(BufferedWriter&)>& body,
                                       const WriteOptions& options = {});

}  // namespace norvik::io
