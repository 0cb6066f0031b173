#include "norvik/io/file_output.hpp"

#include <optional>
#include <string>

#include "norvik/io/byte_source.hpp"
#include "norvik/platform/file.hpp"

#if AMBREL_TEST_HOOKS
#include <atomic>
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
    if (!written_.exchange(true)) pause_when_asked();
#endif
    return *taken;
  }

 private:
  platform::File& file_;
#if AMBREL_TEST_HOOKS
  std::atomic<bool> written_ = false;  // two threads may write one output
#endif
};

IoError not_replaced(std::string message) {
  return IoError{IoErrorKind::Os, std::move(message), std::nullopt, "replacing the output file", 0};
}

// What is at `target` may be replaced by a new file: nothing, a regular file other than the
// source, or a symbolic link (itself replaced) that leads to neither a pipe, a socket, a device
// nor a standard stream of the program. A device's node replaced by a file (/dev/null, as root)
// breaks whatever uses it, and /dev/stdout is a link to such a node or to the file standard
// output was sent to.
IoStatus check_target(const std::filesystem::path& target, const ByteSource* source) {
  auto there = platform::stamp_of(target, platform::Links::DoNotFollow);
  if (!there) return std::unexpected(os_error(there.error(), "replacing the output file"));
  if (!*there) return {};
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
  return {};
}

}  // namespace

IoStatus write_file_replacing(const std::filesystem::path& target,
                              const std::function<IoStatus(BufferedWriter&)>& body,
                              ByteSource* source, std::uint64_t expected_size) {
  if (auto status = check_target(target, source); !status) return status;
  if (auto writable = platform::check_replaceable(target); !writable) {
    return std::unexpected(os_error(writable.error(), "replacing the output file"));
  }
  auto output = open_output(target);
  if (!output) return std::unexpected(std::move(output.error()));

  auto fail = [&](IoError error) -> IoStatus {
    (void)output->file.close();
    if (!output->temp.empty()) platform::remove_file(output->temp);
    return std::unexpected(std::move(error));
  };

  // Only for a temporary file, which a failure removes with its room (an earlier output written
  // in place keeps what it is given), and only for more than the buffer holds: a file written in
  // one piece gains nothing, and the request costs each small file more than it saves (5,000
  // small assets: 0.38-0.42 s instead of 0.36-0.37 s). Without the room the writes find it as
  // they go, and a full disk fails them as before.
  if (expected_size > BufferedWriter::default_buffer_size && !output->temp.empty()) {
    (void)output->file.reserve(expected_size);
  }
  FileSink sink(output->file);
  BufferedWriter writer(sink);
  if (auto status = body(writer); !status) return fail(std::move(status.error()));
  if (auto status = writer.flush(); !status) return fail(std::move(status.error()));
  if (auto closed = output->file.close(); !closed) {
    return fail(os_error(closed.error(), "closing the output file"));
  }
  // Every byte of the source has been read: one that was written meanwhile may have given part
  // of its old content and part of its new.
  if (source != nullptr) {
    if (auto status = source->check_unchanged(); !status) return fail(std::move(status.error()));
  }
  if (output->temp.empty()) return {};
  // The target may have become read-only while the file was being written.
  if (auto writable = platform::check_replaceable(target); !writable) {
    return fail(os_error(writable.error(), "replacing the output file"));
  }
  if (auto replaced = platform::replace_file(output->temp, target); !replaced) {
    return fail(os_error(replaced.error(), "replacing the output file"));
  }
  return {};
}

}  // namespace norvik::io
