// Threads as every system promises them, and the temporary files that many threads write at
// once.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "norvik/platform/file.hpp"
#include "norvik/platform/threads.hpp"
#include "scratch_folder.hpp"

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

// Temporary files from many threads at once: each gets a name of its own, and each is replaced
// or removed by its thread with nothing left behind.
TEST(TemporaryFiles, ManyThreadsAtOnceEachItsOwn) {
  ScratchFolder scratch("threads");
  constexpr unsigned count = 8;
  constexpr int rounds = 20;
  std::mutex lock;
  std::set<fs::path> names;
  std::atomic<int> failures{0};
  Threads threads(count, [&](unsigned index) {
    for (int round = 0; round < rounds; ++round) {
      const fs::path target = scratch.path / ("out-" + std::to_string(index) + ".vorn");
      fs::path temp;
      auto file = File::create_temp_beside(target, temp);
      if (!file || !file->write_at(0, "x", 1) || !file->close()) {
        ++failures;
        continue;
      }
      {
        std::lock_guard held(lock);
        names.insert(temp);
      }
      if (round % 2 == 0) {
        if (!replace_file(temp, target)) ++failures;
      } else {
        remove_file(temp);
      }
    }
  });
  threads.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(names.size(), count * rounds);  // no name given twice
  std::vector<fs::path> left;
  for (const auto& entry : fs::directory_iterator(scratch.path)) left.push_back(entry.path());
  EXPECT_EQ(left.size(), count) << "only the outputs stay";
}

// The table of files an interrupt removes is made in advance: it has room for every thread of
// the largest group twice over; past that a new temporary file fails (and leaves nothing), and
// room comes back as files are done.
TEST(TemporaryFiles, AsManyAtOnceAsTheTableHolds) {
  ScratchFolder scratch("table");
  const fs::path target = scratch.path / "out.vorn";
  std::vector<fs::path> temps;
  std::vector<File> files;
  for (unsigned i = 0; i < 2 * most_threads; ++i) {
    fs::path temp;
    auto file = File::create_temp_beside(target, temp);
    ASSERT_TRUE(file.has_value()) << i;
    files.push_back(std::move(*file));
    temps.push_back(temp);
  }
  fs::path refused;
  EXPECT_FALSE(File::create_temp_beside(target, refused).has_value());
  const auto count_files = [&] {
    return std::distance(fs::directory_iterator(scratch.path), fs::directory_iterator());
  };
  EXPECT_EQ(count_files(), static_cast<long>(2 * most_threads));
  files.clear();  // closed: on Windows a file open without delete sharing is not removed at once
  remove_file(temps.back());
  temps.pop_back();
  fs::path again;
  auto file = File::create_temp_beside(target, again);
  ASSERT_TRUE(file.has_value());
  (void)file->close();
  temps.push_back(again);
  for (const auto& temp : temps) remove_file(temp);
  EXPECT_EQ(count_files(), 0);
}

}  // namespace
}  // namespace norvik::platform
