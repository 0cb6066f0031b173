// Threads as every system promises them, and the temporary files that many threads write at
// once.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "norvik/platform/file.hpp"
#include "norvik/platform/threads.hpp"
#include "scratch_folder.hpp"
#include "test_support.hpp"

namespace norvik::platform {
namespace {

using ambrel::testing::ScratchFolder;
namespace fs = std::filesystem;

TEST(UsableProcessors, AtLeastOneAtMostTheLargestGroup) {
  const unsigned count = usable_processors();
  EXPECT_GE(count, 1u);
  EXPECT_LE(count, most_threads);
}

// Every index runs once, and all at the same time: each waits until every one has arrived
// (threads that ran one after another would never all arrive).
TEST(Threads, EachIndexOnceAllAtTheSameTime) {
  for (const unsigned count : {1u, 3u, 16u}) {
    std::mutex lock;
    std::condition_variable arrived;
    unsigned waiting = 0;
    bool all_met = true;
    std::vector<int> runs(count, 0);
    {
      Threads threads(count, [&](unsigned index) {
        std::unique_lock held(lock);
        ++runs[index];
        ++waiting;
        arrived.notify_all();
        if (!arrived.wait_for(held, std::chrono::seconds(20), [&] { return waiting == count; })) {
          all_met = false;
        }
      });
      ASSERT_EQ(threads.started(), count);
    }  // the destructor waits for every thread
    EXPECT_TRUE(all_met) << count;
    EXPECT_EQ(runs, std::vector<int>(count, 1)) << count;
  }
  // More than the largest group asks for only the largest group.
  std::atomic<unsigned> ran{0};
  Threads many(most_threads + 5, [&](unsigned) { ++ran; });
  many.join();
  EXPECT_EQ(many.started(), most_threads);
  EXPECT_EQ(ran.load(), most_threads);
}

// How the files are made: the system's way (on Linux unnamed until committed), and, in test
// builds, named as where the system cannot make unnamed files.
struct TemporaryKind {
  const char* what;
  bool named;
};
constexpr TemporaryKind temporary_kinds[] = {
    {"the system's way", false},
#if AMBREL_TEST_HOOKS
    {"named", true},
#endif
};

std::size_t count_entries(const fs::path& folder) {
  return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

// Replacing files from many threads at once: each is its own file, and each is committed or
// discarded by its thread with nothing left behind.
TEST(ReplacingFiles, ManyThreadsAtOnceEachItsOwn) {
  for (const TemporaryKind& kind : temporary_kinds) {
    SCOPED_TRACE(kind.what);
    testing::ScopedVariable named("AMBREL_TEST_NAMED_TEMPORARIES",
                                  kind.named ? std::optional<std::string>("1") : std::nullopt);
    ScratchFolder scratch("threads");
    constexpr unsigned count = 8;
    constexpr int rounds = 20;
    std::atomic<int> failures{0};
    Threads threads(count, [&](unsigned index) {
      const fs::path target = scratch.path / ("out-" + std::to_string(index) + ".vorn");
      for (int round = 0; round < rounds; ++round) {
        auto file = ReplacingFile::create(target, NewFileMode::LikeEarlier);
        const std::string text = std::to_string(index) + "-" + std::to_string(round);
        if (!file || !file->file().write_at(0, text.data(), text.size())) {
          ++failures;
          continue;
        }
        if (round % 2 == 0) {
          if (!file->commit(target) || testing::read_all(target) != text) ++failures;
        } else {
          file->discard();
        }
      }
    });
    threads.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(count_entries(scratch.path), count) << "only the outputs stay";
  }
}

// The table of named files an interrupt removes is made in advance: it has room for every thread
// of the largest group twice over; past that a new named file fails (and leaves nothing), and
// room comes back as files are done, however they end (committed, discarded, dropped). An
// unnamed file takes no room.
TEST(ReplacingFiles, AsManyAtOnceAsTheTableHoldsAndTheRoomComesBack) {
  for (const TemporaryKind& kind : temporary_kinds) {
    SCOPED_TRACE(kind.what);
    testing::ScopedVariable named("AMBREL_TEST_NAMED_TEMPORARIES",
                                  kind.named ? std::optional<std::string>("1") : std::nullopt);
    ScratchFolder scratch("table");
    const fs::path target = scratch.path / "out.vorn";
    // Many more than the table holds, one after another, each abandoned another way.
    for (int round = 0; round < 200; ++round) {
      auto file = ReplacingFile::create(target, NewFileMode::LikeEarlier);
      ASSERT_TRUE(file.has_value()) << round;
      ASSERT_TRUE(file->file().write_at(0, "x", 1).has_value());
      if (round % 2 == 0) file->discard();
    }
    EXPECT_EQ(count_entries(scratch.path), 0u);

    std::vector<ReplacingFile> files;
    for (unsigned i = 0; i < 2 * most_threads; ++i) {
      auto file = ReplacingFile::create(target, NewFileMode::LikeEarlier);
      ASSERT_TRUE(file.has_value()) << i;
      files.push_back(std::move(*file));
    }
    const bool named_files = files.front().has_temporary_name();
    EXPECT_EQ(count_entries(scratch.path), named_files ? 2 * most_threads : 0u);
    EXPECT_EQ(ReplacingFile::create(target, NewFileMode::LikeEarlier).has_value(), !named_files);
    files.pop_back();
    auto again = ReplacingFile::create(target, NewFileMode::LikeEarlier);
    ASSERT_TRUE(again.has_value());
    ASSERT_TRUE(again->file().write_at(0, "new", 3).has_value());
    ASSERT_TRUE(again->commit(target).has_value());
    files.clear();
    EXPECT_EQ(count_entries(scratch.path), 1u);
    EXPECT_EQ(testing::read_all(target), "new");
  }
}

}  // namespace
}  // namespace norvik::platform
