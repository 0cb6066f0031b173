#include "batch.hpp"

#include <condition_variable>
#include <cstddef>
#include <limits>
#include <mutex>
#include <string>
#include <unordered_map>

#include "ambrel/paths.hpp"
#include "conversion_job.hpp"
#include "norvik/platform/threads.hpp"
#include "norvik/text/unicode.hpp"

#if AMBREL_TEST_HOOKS
#include "norvik/platform/fatal.hpp"
#include "norvik/platform/process.hpp"
#endif

namespace ambrel {
namespace {

enum class Outcome : std::uint8_t { Pending, Converted, Failed };
constexpr std::size_t no_item = std::numeric_limits<std::size_t>::max();

// Two files whose outputs have the same name, letter case aside, are never converted at once,
// even in different folders: a cheap rule that also catches every other way in which two paths
// reach one output (the same file twice, a file and its folder, links, letter case, short
// names), without asking the system.
std::string output_key(const WorkItem& item) {
  return norvik::text::to_lower(display_name(item.output));
}

// For each file, the last earlier one whose output has the same name, or no_item.
std::vector<std::size_t> earlier_same_output(const std::vector<WorkItem>& work_list) {
  std::vector<std::size_t> earlier(work_list.size(), no_item);
  std::unordered_map<std::string, std::size_t> last;
  for (std::size_t item = 0; item < work_list.size(); ++item) {
    auto [where, added] = last.try_emplace(output_key(work_list[item]), item);
    if (!added) {
      earlier[item] = where->second;
      where->second = item;
    }
  }
  return earlier;
}

ConversionResult convert_one(const WorkItem& item, const ConversionSettings& settings) {
#if AMBREL_TEST_HOOKS
  // Test builds only: AMBREL_TEST_PANIC_AT=<file name> raises an internal error in the
  // conversion of every file of that name.
  if (auto name = norvik::platform::environment_variable("AMBREL_TEST_PANIC_AT");
      name && display_name(item.path).starts_with(name->text)) {
    norvik::platform::fatal("test panic converting " + name->text);
  }
#endif
  return convert_silently(item, settings);
}

// What the workers and the printing thread share.
struct Batch {
  const std::vector<WorkItem>& work_list;
  const ConversionSettings& settings;
  std::vector<std::size_t> earlier;  // earlier_same_output
  std::mutex lock;                   // guards what follows
  std::condition_variable changed;   // an outcome is known
  std::vector<Outcome> outcomes;
  std::vector<ConversionResult> results;  // each file's, once its outcome is known
  std::size_t next = 0;  // the first file no worker has taken
};

// A worker takes the files in work-list order, one at a time, and never prints.
void work(Batch& batch) {
  std::unique_lock held(batch.lock);
  while (batch.next < batch.work_list.size()) {
    const std::size_t item = batch.next++;
    // Taken in order: the earlier file of the same output is done or being converted.
    if (const std::size_t earlier = batch.earlier[item]; earlier != no_item) {
      batch.changed.wait(held, [&] { return batch.outcomes[earlier] != Outcome::Pending; });
    }
    held.unlock();
    ConversionResult result = convert_one(batch.work_list[item], batch.settings);
    held.lock();
    batch.outcomes[item] = result ? Outcome::Converted : Outcome::Failed;
    batch.results[item] = std::move(result);
    batch.changed.notify_all();
  }
}

void print_outcome(const WorkItem& item, const ConversionResult& result, bool reasons) {
  if (!result) print_failed(item, result.error(), reasons);
}

}  // namespace

std::vector<ConversionResult> convert_batch(const std::vector<WorkItem>& work_list,
                                            const ConversionSettings& settings, unsigned jobs,
                                            bool reasons) {
  const std::size_t workers = std::min<std::size_t>(jobs, work_list.size());
  if (workers > 1) {
    Batch batch{work_list, settings, earlier_same_output(work_list), {}, {},
                std::vector<Outcome>(work_list.size(), Outcome::Pending),
                std::vector<ConversionResult>(work_list.size())};
    norvik::platform::Threads threads(static_cast<unsigned>(workers),
                                      [&batch](unsigned) { work(batch); });
    if (threads.started() > 0) {
      // The reorder buffer: a file's lines are printed once every earlier file's are, its
      // "Converting" line at once and its failure when it is known.
      for (std::size_t item = 0; item < work_list.size(); ++item) {
        print_converting(work_list[item]);
        {
          std::unique_lock held(batch.lock);
          batch.changed.wait(held, [&] { return batch.outcomes[item] != Outcome::Pending; });
        }
        print_outcome(work_list[item], batch.results[item], reasons);
      }
      threads.join();
      return std::move(batch.results);
    }
    // The system gave no thread: one file after another, as with one worker.
  }
  std::vector<ConversionResult> results;
  results.reserve(work_list.size());
  for (const WorkItem& item : work_list) {
    print_converting(item);
    results.push_back(convert_one(item, settings));
    print_outcome(item, results.back(), reasons);
  }
  return results;
}

}  // namespace ambrel
