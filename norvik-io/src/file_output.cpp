#include "norvik/io/file_output.hpp"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>
#include <optional>
#include <string>

#include "norvik/io/byte_source.hpp"
#include "norvik/platform/file.hpp"

#if AMBREL_TEST_HOOKS
#include <charconv>
#include <chrono>
#include <thread>

#include "norvik/platform/process.hpp"
#endif

namespace norvik::io {

// What write_file_replacing adds to a group.
class GroupAccess {
 public:
  static platform::ReplacingGroup& files(OutputGroup& group) noexcept { return group.files_; }
};

namespace {

#if AMBREL_TEST_HOOKS
// Test builds only: AMBREL_TEST_WRITE_PAUSE=<milliseconds> pauses each output once, after its
// first bytes reach the file, so that a test can interrupt the program in the middle of a write.
void pause_when_asked() {
  auto pause = platform::environment_variable("AMBREL_TEST_WRITE_PAUSE");
  unsigned milliseconds = 0;
  if (!pause) return;
  (void)std::from_chars(pause->text.data(), pause->text.data() + pause->text.size(), milliseconds);
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

// Test builds only: AMBREL_TEST_WRITE_OUT_OF_MEMORY=1 makes the first output of the run throw
// std::bad_alloc once its first bytes reach the file, as an allocation failing in the middle of a
// write does.
void run_out_of_memory_when_asked() {
  static std::atomic<bool> thrown{false};
  auto asked = platform::environment_variable("AMBREL_TEST_WRITE_OUT_OF_MEMORY");
  if (asked && asked->text == "1" && !thrown.exchange(true)) throw std::bad_alloc();
}
#endif

// Where an output goes: a file that takes the target's place once complete. A folder that
// refuses new files is a failure of that output: an earlier one is never written in place,
// where an interrupt, a crash or a failure part-way would leave it cut short, and other names
// of it (hard links, a backup made with `cp -al`) would change too.
IoResult<platform::ReplacingFile> open_output(const std::filesystem::path& target,
                                              const std::optional<platform::FileStamp>& there,
                                              bool earlier) {
  auto file = platform::ReplacingFile::create(target, platform::NewFileMode::LikeEarlier, there);
  if (file) return std::move(*file);
  if (earlier && platform::is_access_denied(file.error())) {
    file.error().message = "the folder does not allow new files, and the earlier output is never written in place";
  }
  return std::unexpected(os_error(file.error(), "creating the output file"));
}

// Each time this many more bytes have been written, the system is asked to start writing
// them to the disk: the sync before the file takes its name then waits for little more than the
// last piece.
constexpr std::uint64_t writeback_step = std::uint64_t{8} << 20;

class FileSink final : public ByteSink {
 public:
  explicit FileSink(platform::File& file) : file_(file) {}
  IoResult<std::size_t> write_at(std::uint64_t offset, const void* data, std::size_t size) override {
    auto taken = file_.write_at(offset, data, size);
    if (!taken) return std::unexpected(os_error(taken.error(), "writing the output file"));
#if AMBREL_TEST_HOOKS
    if (!written_.exchange(true)) {
      pause_when_asked();
      run_out_of_memory_when_asked();
    }
#endif
    // Several threads may place bytes at once: whichever crosses a step asks.
    const std::uint64_t before = written_bytes_.fetch_add(*taken);
    if ((before + *taken) / writeback_step != before / writeback_step) file_.begin_writeback();
    return *taken;
  }

 private:
  platform::File& file_;
  std::atomic<std::uint64_t> written_bytes_{0};
#if AMBREL_TEST_HOOKS
  std::atomic<bool> written_{false};
#endif
};

// An earlier output read beside what is written, to tell whether the new bytes are exactly its
// own (keep_unchanged). Each byte is written once, so each is compared once, in whatever order the
// writer places them.
class ComparingSink final : public ByteSink {
 public:
  ComparingSink(ByteSink& next, platform::File earlier, std::uint64_t earlier_size)
      : next_(next), earlier_(std::move(earlier)), earlier_size_(earlier_size), same_(earlier_.is_open()) {}

  IoResult<std::size_t> write_at(std::uint64_t offset, const void* data, std::size_t size) override {
    auto taken = next_.write_at(offset, data, size);
    if (taken && same_) same_ = matches(offset, static_cast<const std::byte*>(data), *taken);
    return taken;
  }
  // True when the earlier file holds exactly the `size` bytes written.
  bool same_as_earlier(std::uint64_t size) const noexcept { return same_ && size == earlier_size_; }
  // Done comparing: the earlier file is closed, so that the new one may take its place (Wine
  // refuses to replace a file another handle holds, whatever that handle shares).
  void close_earlier() noexcept { (void)earlier_.close(); }

 private:
  bool matches(std::uint64_t offset, const std::byte* data, std::size_t size) {
    if (offset > earlier_size_ || size > earlier_size_ - offset) return false;
    std::byte piece[16384];
    while (size != 0) {
      const std::size_t now = std::min(size, sizeof piece);
      auto got = earlier_.read_at(offset, piece, now);
      if (!got || *got != now || std::memcmp(piece, data, now) != 0) return false;
      offset += now;
      data += now;
      size -= now;
    }
    return true;
  }

  ByteSink& next_;
  platform::File earlier_;
  std::uint64_t earlier_size_;
  bool same_;
};

IoError not_replaced(std::string message) {
  return IoError{IoErrorKind::Os, std::move(message), std::nullopt, "replacing the output file", 0};
}

// What is at `target` may be replaced by a new file: nothing, a regular file other than the
// source, or a symbolic link (itself replaced) that leads to neither a pipe, a socket, a device
// nor a standard stream of the program. A device's node replaced by a file (/dev/null, as root)
// breaks whatever uses it, and /dev/stdout is a link to such a node or to the file standard
// output was sent to.
// Returns what is at `target`, examined without following a link, if anything is.
IoResult<std::optional<platform::FileStamp>> check_target(const std::filesystem::path& target,
                                                          const ByteSource* source) {
  auto there = platform::stamp_of(target, platform::Links::DoNotFollow);
  if (!there) return std::unexpected(os_error(there.error(), "replacing the output file"));
  if (!*there) return std::nullopt;
  const bool link = (*there)->kind == platform::FileKind::SymbolicLink;
  std::optional<platform::FileStamp> led_to = *there;
  if (link) {
    auto followed = platform::stamp_of(target, platform::Links::Follow);
    led_to = followed ? *followed : std::nullopt;  // a dangling link is replaced
  }
  const std::string what = link ? "the output path is a symbolic link to " : "the output path is ";
  if (led_to && platform::is_special(led_to->kind)) {
    return std::unexpected(not_replaced(what + std::string(platform::kind_text(led_to->kind)) +
                                        ", which is never replaced"));
  }
  if (led_to && platform::is_a_standard_stream(led_to->identity)) {
    return std::unexpected(
        not_replaced(what + "the program's standard input, output or error, which is never replaced"));
  }
  // A link is replaced itself: what it leads to, the source too, stays as it is.
  const platform::FileStamp* read = source != nullptr ? source->opened_as() : nullptr;
  if (!link && read != nullptr && (*there)->identity == read->identity) {
    return std::unexpected(not_replaced("the output would replace its own source"));
  }
  return *there;
}

}  // namespace

IoResult<Written> write_file_replacing(const std::filesystem::path& target,
                                       const std::function<IoStatus(BufferedWriter&)>& body,
                                       const WriteOptions& options) {
  auto there = check_target(target, options.source);
  if (!there) return std::unexpected(std::move(there.error()));
  // An earlier output: a regular file, not a link (which is replaced itself).
  std::optional<platform::FileStamp> earlier;
  if (*there && (*there)->kind == platform::FileKind::Regular) earlier = *there;
  // Only a regular file can be read-only: nothing there, or a link, is replaceable.
  if (earlier) {
    if (auto writable = platform::check_replaceable(target, &*earlier); !writable) {
      return std::unexpected(os_error(writable.error(), "replacing the output file"));
    }
  }
  // Owns the new file: any way out of this function but its commit (a failure, an exception
  // such as std::bad_alloc from `body`) removes it.
  auto output = open_output(target, *there, earlier.has_value());
  if (!output) return std::unexpected(std::move(output.error()));

  FileSink file_sink(output->file());
  // Compared only with an earlier file that stays whole while the new one is written.
  platform::File earlier_file;
  if (options.keep_unchanged && earlier) {
    if (auto opened = platform::File::open_read(target)) earlier_file = std::move(*opened);
  }
  ComparingSink comparing(file_sink, std::move(earlier_file), earlier ? earlier->size : 0);
  ByteSink& sink = options.keep_unchanged ? static_cast<ByteSink&>(comparing) : file_sink;

  // Only for more than the buffer holds: a file written in one piece gains nothing, and the
  // request costs each small file more than it saves.
  if (options.expected_size > BufferedWriter::default_buffer_size) {
    (void)output->file().reserve(options.expected_size);
  }
  BufferedWriter writer(sink);
  if (auto status = body(writer); !status) return std::unexpected(std::move(status.error()));
  if (auto status = writer.flush(); !status) return std::unexpected(std::move(status.error()));
  const Written written{writer.position(), options.keep_unchanged && comparing.same_as_earlier(writer.position())};
  comparing.close_earlier();
  // Every byte of the source has been read: one that was written meanwhile may have given part
  // of its old content and part of its new.
  if (options.source != nullptr) {
    if (auto status = options.source->check_unchanged(); !status) return std::unexpected(std::move(status.error()));
  }
  if (written.unchanged) return written;  // the new file goes with `output`
  // The earlier output may have become read-only while the file was being written.
  if (earlier) {
    if (auto writable = platform::check_replaceable(target); !writable) {
      return std::unexpected(os_error(writable.error(), "replacing the output file"));
    }
  }
  if (options.group != nullptr) {
    GroupAccess::files(*options.group).add(std::move(*output), target);
    Written waiting = written;
    waiting.pending = true;
    return waiting;
  }
  if (auto replaced = output->commit(target); !replaced) {
    return std::unexpected(os_error(replaced.error(), "replacing the output file"));
  }
  return written;
}

IoStatus OutputGroup::status_of_commit(const platform::OsResult<void>& result) noexcept {
  if (result) return {};
  try {
    return std::unexpected(os_error(result.error(), "replacing the output file"));
  } catch (const std::bad_alloc&) {
    return std::unexpected(out_of_memory());  // its text needs no allocation
  }
}

}  // namespace norvik::io
