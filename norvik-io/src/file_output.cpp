#include "norvik/io/file_output.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "norvik/io/byte_source.hpp"
#include "norvik/platform/file.hpp"
#include "norvik/platform/threads.hpp"

#if AMBREL_TEST_HOOKS
#include <charconv>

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

// Writes the buffers it takes on a thread of its own, so that the thread making the output goes
// on while the system copies it into the file: two buffers wait at most, one is being written
// and one filled. Without a thread (none given, or refused) it writes on the caller's, as `next` does.
constexpr std::size_t background_buffer_size = std::size_t{1} << 20;
class BackgroundSink final : public ByteSink {
 public:
  BackgroundSink(ByteSink& next, unsigned threads, std::size_t buffer_size)
      : next_(next), buffer_size_(buffer_size),
        free_(reserved(threads == 0 ? 0 : 4)),  // every buffer there can be: the helper never allocates
        thread_(threads == 0 ? 0 : 1, [this](unsigned) { run(); },
                platform::Threads::Placement::AwayFromCaller) {}
  ~BackgroundSink() override { (void)finish(); }

  IoResult<std::size_t> write_at(std::uint64_t offset, const void* data, std::size_t size) override {
    return next_.write_at(offset, data, size);
  }

  IoResult<bool> take_buffer(std::uint64_t offset, std::unique_ptr<std::byte[]>& buffer,
                             std::size_t size) override {
    if (thread_.started() == 0) return false;
    spin_briefly([&] { return waiting_count_.load(std::memory_order_acquire) < 2; });
    std::unique_lock lock(lock_);
    changed_.wait(lock, [&] { return waiting_.size() < 2 || failed_; });
    if (failed_) return std::unexpected(*failed_);
    waiting_.push_back({offset, std::move(buffer), size});
    waiting_count_.store(waiting_.size(), std::memory_order_release);
    if (free_.empty()) {
      buffer.reset(new std::byte[buffer_size_]);
    } else {
      buffer = std::move(free_.back());
      free_.pop_back();
    }
    changed_.notify_all();
    return true;
  }

  // Waits until every buffer taken is written; the first error of their writes.
  IoStatus finish() {
    {
      std::lock_guard guard(lock_);
      done_.store(true, std::memory_order_release);
      changed_.notify_all();
    }
    thread_.join();
    if (failed_) return std::unexpected(*failed_);
    return {};
  }

 private:
  struct Piece {
    std::uint64_t offset;
    std::unique_ptr<std::byte[]> bytes;
    std::size_t size;
  };

  // Waits up to 200 µs for `ready` without sleeping. A thread that sleeps for each buffer is
  // woken on the processor of the thread that wakes it, and the two then take turns on one
  // processor (perf stat on bench/run's large animation: 0.96 processors used, 150 switches,
  // 17 ms; staying awake between buffers, and started away from its caller: 1.5 processors,
  // 15 ms).
  template <class Ready>
  static void spin_briefly(Ready&& ready) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(200);
    while (!ready() && std::chrono::steady_clock::now() < until) std::this_thread::yield();
  }

  void run() {
    std::unique_lock lock(lock_);
    for (;;) {
      if (waiting_.empty() && !done_) {
        lock.unlock();
        spin_briefly([&] { return waiting_count_.load(std::memory_order_acquire) != 0 || done_; });
        lock.lock();
      }
      changed_.wait(lock, [&] { return !waiting_.empty() || done_; });
      if (waiting_.empty()) return;
      Piece piece = std::move(waiting_.front());
      waiting_.pop_front();
      waiting_count_.store(waiting_.size(), std::memory_order_release);
      IoStatus status;
      if (!failed_) {
        lock.unlock();
        status = write_all_at(next_, piece.offset, piece.bytes.get(), piece.size,
                              "failed to write the buffered data");
        lock.lock();
      }
      if (!status && !failed_) failed_ = std::move(status.error());
      free_.push_back(std::move(piece.bytes));
      changed_.notify_all();
    }
  }

  static std::vector<std::unique_ptr<std::byte[]>> reserved(std::size_t count) {
    std::vector<std::unique_ptr<std::byte[]>> buffers;
    buffers.reserve(count);
    return buffers;
  }

  ByteSink& next_;
  const std::size_t buffer_size_;
  std::mutex lock_;                  // guards what follows
  std::condition_variable changed_;  // a buffer was taken or written, or the end has come
  std::deque<Piece> waiting_;
  std::vector<std::unique_ptr<std::byte[]>> free_;
  std::optional<IoError> failed_;
  std::atomic<bool> done_ = false;  // also read without the lock, while spinning
  // The same as waiting_.size(), read without the lock while spinning.
  std::atomic<std::size_t> waiting_count_ = 0;
  platform::Threads thread_;  // last: started once everything it uses exists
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
                              ByteSource* source, std::uint64_t expected_size,
                              unsigned helpers) {
  if (auto status = check_target(target, source); !status) return status;
  if (auto writable = platform::check_replaceable(target); !writable) {
    return std::unexpected(os_error(writable.error(), "replacing the output file"));
  }
  auto output = open_output(target);
  if (!output) return std::unexpected(std::move(output.error()));

  FileSink sink(output->file);
  const std::size_t buffer_size = helpers == 0 ? BufferedWriter::default_buffer_size : background_buffer_size;
  BackgroundSink background(sink, helpers, buffer_size);
  auto fail = [&](IoError error) -> IoStatus {
    (void)background.finish();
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
  BufferedWriter writer(background, buffer_size);
  if (auto status = body(writer); !status) return fail(std::move(status.error()));
  if (auto status = writer.flush(); !status) return fail(std::move(status.error()));
  if (auto status = background.finish(); !status) return fail(std::move(status.error()));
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
