#include "norvik/io/file_output.hpp"

#include <algorithm>
#include <cstring>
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
#endif

// Where the bytes go: a new temporary file that replaces the target once complete (the normal
// way), or the earlier target itself, emptied, when its folder refuses new files. Both are one
// open file written from its start, so whatever the sink learns to do (writing at an offset,
// too) it does the same way for both.
struct Output {
  platform::File file;
  std::filesystem::path temp;  // empty when the target is written in place
};

IoResult<Output> open_output(const std::filesystem::path& target) {
  std::filesystem::path temp;
  auto file = platform::File::create_temp_beside(target, temp);
  if (file) return Output{std::move(*file), std::move(temp)};
  // A folder that refuses new files may still hold a writable earlier output, which the user
  // expects to be overwritten. It is written in place: a failure part-way loses its content.
  if (platform::is_access_denied(file.error())) {
    if (auto in_place = platform::File::open_in_place(target)) return Output{std::move(*in_place), {}};
  }
  return std::unexpected(os_error(file.error(), "creating the output file"));
}

class FileSink final : public ByteSink {
 public:
  explicit FileSink(platform::File& file) : file_(file) {}
  IoResult<std::size_t> write_at(std::uint64_t offset, const void* data, std::size_t size) override {
    auto taken = file_.write_at(offset, data, size);
    if (!taken) return std::unexpected(os_error(taken.error(), "writing the output file"));
#if AMBREL_TEST_HOOKS
    if (!written_) {
      written_ = true;
      pause_when_asked();
    }
#endif
    return *taken;
  }

 private:
  platform::File& file_;
#if AMBREL_TEST_HOOKS
  bool written_ = false;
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
  // Done comparing: on Windows a file that is still open cannot be replaced.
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
// Returns the stamp of an earlier regular file at `target` (not a link), if there is one.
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
  if (link || (*there)->kind != platform::FileKind::Regular) return std::nullopt;
  return *there;
}

}  // namespace

IoResult<Written> write_file_replacing(const std::filesystem::path& target,
                                       const std::function<IoStatus(BufferedWriter&)>& body,
                                       const WriteOptions& options) {
  auto earlier = check_target(target, options.source);
  if (!earlier) return std::unexpected(std::move(earlier.error()));
  if (auto writable = platform::check_replaceable(target); !writable) {
    return std::unexpected(os_error(writable.error(), "replacing the output file"));
  }
  auto output = open_output(target);
  if (!output) return std::unexpected(std::move(output.error()));

  FileSink file_sink(output->file);
  // Compared only with an earlier file that stays whole while the new one is written.
  platform::File earlier_file;
  if (options.keep_unchanged && *earlier && !output->temp.empty()) {
    if (auto opened = platform::File::open_read(target)) earlier_file = std::move(*opened);
  }
  ComparingSink comparing(file_sink, std::move(earlier_file), *earlier ? (*earlier)->size : 0);
  ByteSink& sink = options.keep_unchanged ? static_cast<ByteSink&>(comparing) : file_sink;
  auto fail = [&](IoError error) -> IoResult<Written> {
    (void)output->file.close();
    if (!output->temp.empty()) platform::remove_file(output->temp);
    return std::unexpected(std::move(error));
  };

  // Only for a temporary file, which a failure removes with its room (an earlier output written
  // in place keeps what it is given), and only for more than the buffer holds: a file written in
  // one piece gains nothing, and the request costs each small file more than it saves.
  if (options.expected_size > BufferedWriter::default_buffer_size && !output->temp.empty()) {
    (void)output->file.reserve(options.expected_size);
  }
  BufferedWriter writer(sink);
  if (auto status = body(writer); !status) return fail(std::move(status.error()));
  if (auto status = writer.flush(); !status) return fail(std::move(status.error()));
  const Written written{writer.position(), options.keep_unchanged && comparing.same_as_earlier(writer.position())};
  comparing.close_earlier();
  if (auto closed = output->file.close(); !closed) {
    return fail(os_error(closed.error(), "closing the output file"));
  }
  // Every byte of the source has been read: one that was written meanwhile may have given part
  // of its old content and part of its new.
  if (options.source != nullptr) {
    if (auto status = options.source->check_unchanged(); !status) return fail(std::move(status.error()));
  }
  if (output->temp.empty()) return written;
  if (written.unchanged) {
    platform::remove_file(output->temp);
    return written;
  }
  // The target may have become read-only while the file was being written.
  if (auto writable = platform::check_replaceable(target); !writable) {
    return fail(os_error(writable.error(), "replacing the output file"));
  }
  if (auto replaced = platform::replace_file(output->temp, target); !replaced) {
    return fail(os_error(replaced.error(), "replacing the output file"));
  }
  return written;
}

}  // namespace norvik::io
