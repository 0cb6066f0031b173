#include "batch.hpp"

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <limits>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <unordered_map>

#include "ambrel/paths.hpp"
#include "conversion_job.hpp"
#include "norvik/platform/resources.hpp"
#include "norvik/platform/threads.hpp"
#include "norvik/text/unicode.hpp"

#if AMBREL_TEST_HOOKS
#include <cstdlib>

#include "norvik/platform/fatal.hpp"
#include "norvik/platform/process.hpp"
#endif

namespace ambrel {
namespace {

namespace platform = norvik::platform;

enum class Outcome : std::uint8_t { Pending, Converted, Failed };
constexpr std::size_t no_item = std::numeric_limits<std::size_t>::max();

// A conversion holds at most this many files open at once: its source, its temporary output,
// and the output's folder while it makes the output durable.
constexpr std::uint64_t files_per_conversion = 3;
// Open files kept for the rest of the run: the crash report, a folder being listed.
constexpr std::uint64_t files_kept_aside = 2;

// Two files whose outputs have the same name, letter case aside, are never converted at once,
// even in different folders: a cheap rule that also catches every other way in which two paths
// reach one output (the same file twice, a file and its folder, links, letter case, short
// names), without asking the system. Letter case is set aside as NTFS and Wine set it aside,
// character by character ("xΣ 1" and "xσ 1" are one name there, which lower-casing by the
// language's rules keeps apart: "xς 1", final sigma); on every system, since the rule only
// makes files wait.
std::string output_key(const WorkItem& item) {
  return norvik::text::to_upper_simple(display_name(item.output));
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

// `others`: another conversion is in progress as this one starts.
ConversionResult convert_one(const WorkItem& item, const ConversionSettings& settings,
                             [[maybe_unused]] bool others) {
#if AMBREL_TEST_HOOKS
  // Test builds only: AMBREL_TEST_PANIC_AT=<file name> raises an internal error in the
  // conversion of every file of that name, after taking all the memory the process may still
  // get when AMBREL_TEST_PANIC_WITHOUT_MEMORY is set too (under a limit of address space);
  // AMBREL_TEST_SHORTAGE_AT=<file name> makes every conversion of a file of that name that
  // starts beside another fail as out of resources.
  if (auto name = platform::environment_variable("AMBREL_TEST_PANIC_AT");
      name && display_name(item.path).starts_with(name->text)) {
    const std::string message = "test panic converting " + name->text;
    if (platform::environment_variable("AMBREL_TEST_PANIC_WITHOUT_MEMORY")) {
      if (!platform::resource_room().address_space) platform::fatal("no limit of address space");
      // Every block the heap still gives, the largest first, kept until the process ends.
      static void* volatile kept = nullptr;  // volatile: the blocks are really taken
      for (std::size_t size = std::size_t{1} << 30; size >= 16; size /= 2) {
        do {
          kept = std::malloc(size);
        } while (kept != nullptr);
      }
    }
    platform::fatal(message);
  }
  if (auto name = platform::environment_variable("AMBREL_TEST_SHORTAGE_AT");
      others && name && display_name(item.path).starts_with(name->text)) {
    return std::unexpected(norvik::io::out_of_memory());
  }
#endif
  return convert_silently(item, settings);
}

// How many of `wanted` workers the process's limits leave room for, at least one: what the
// workers take for themselves (platform::address_space_per_thread) may fill half the address
// space left, the other half is for what their conversions allocate; each conversion may hold
// files_per_conversion files open; and each worker is a thread. (A thread the system refuses
// all the same is not started.)
unsigned workers_within_limits(unsigned wanted) {
  const platform::ResourceRoom room = platform::resource_room();
  std::uint64_t fit = wanted;
  if (room.threads) fit = std::min(fit, *room.threads);
  if (room.address_space) {
    fit = std::min(fit, *room.address_space / 2 / platform::address_space_per_thread());
  }
  if (room.open_files) {
    const std::uint64_t files = *room.open_files;
    fit = std::min(fit, (files > files_kept_aside ? files - files_kept_aside : 0) /
                            files_per_conversion);
  }
  return static_cast<unsigned>(std::max<std::uint64_t>(fit, 1));
}

// What the workers and the printing thread share.
struct Batch {
  const std::vector<WorkItem>& work_list;
  const ConversionSettings& settings;
  std::vector<std::size_t> earlier;  // earlier_same_output
  std::vector<Outcome> outcomes;
  std::vector<ConversionResult> results;  // each file's, once its outcome is known
  std::mutex lock;                  // guards what follows
  std::condition_variable changed;  // an outcome is known, or conversions may start again
  std::size_t next = 0;             // the first file no worker has taken
  unsigned workers = 0;             // the workers that take files
  unsigned converting = 0;          // conversions in progress
  std::uint64_t started = 0;        // conversions started so far
  unsigned waiting_alone = 0;       // workers waiting to convert a file with no other conversion
  bool alone = false;               // a file is being converted with no other conversion
};

// A worker takes the files in work-list order, one at a time, and never prints. A file that
// runs out of resources while other conversions run is converted again alone once they have
// ended (none starts meanwhile), so that it fails only if it fails with no other, as with one
// worker; when it then converts, this worker leaves the others to go on without it (the last
// one stays), so that the run no longer takes more than the system gives.
void work(Batch& batch) {
  std::unique_lock held(batch.lock);
  ++batch.workers;
  const auto may_start = [&] { return batch.waiting_alone == 0 && !batch.alone; };
  while (true) {
    batch.changed.wait(held, may_start);
    if (batch.next >= batch.work_list.size()) break;
    const std::size_t item = batch.next++;
    // Taken in order: the earlier file of the same output is done or being converted.
    if (const std::size_t earlier = batch.earlier[item]; earlier != no_item) {
      batch.changed.wait(held, [&] {
        return batch.outcomes[earlier] != Outcome::Pending && may_start();
      });
    }
    const bool others = batch.converting > 0;
    const std::uint64_t started = ++batch.started;
    ++batch.converting;
    held.unlock();
    ConversionResult result = convert_one(batch.work_list[item], batch.settings, others);
    held.lock();
    --batch.converting;
    bool leave = false;
    if (out_of_resources(result) && (others || batch.started != started)) {
      ++batch.waiting_alone;
      batch.changed.wait(held, [&] { return batch.converting == 0 && !batch.alone; });
      --batch.waiting_alone;
      batch.alone = true;
      held.unlock();
      result = convert_one(batch.work_list[item], batch.settings, false);
      held.lock();
      batch.alone = false;
      leave = result.has_value() && batch.workers > 1;
    }
    batch.outcomes[item] = result ? Outcome::Converted : Outcome::Failed;
    batch.results[item] = std::move(result);
    batch.changed.notify_all();
    if (leave) break;
  }
  --batch.workers;
}

void print_outcome(const WorkItem& item, const ConversionResult& result, bool reasons) {
  if (!result) print_failed(item, result.error(), reasons);
}

}  // namespace

std::vector<ConversionResult> convert_batch(const std::vector<WorkItem>& work_list,
                                            const ConversionSettings& settings, unsigned jobs,
                                            bool reasons) {
  const unsigned fitting = jobs > 1 ? workers_within_limits(jobs) : 1;
  const std::size_t workers = std::min<std::size_t>(fitting, work_list.size());
  std::optional<Batch> batch;
  if (workers > 1) {
    try {
      batch.emplace(work_list, settings, earlier_same_output(work_list),
                    std::vector<Outcome>(work_list.size(), Outcome::Pending),
                    std::vector<ConversionResult>(work_list.size()));
    } catch (const std::bad_alloc&) {
      // No memory for the workers' part: one file after another, as with one worker.
    }
  }
  if (batch) {
    platform::Threads threads(static_cast<unsigned>(workers), [&batch](unsigned) { work(*batch); });
    if (threads.started() > 0) {
      // The reorder buffer: a file's lines are printed once every earlier file's are, its
      // "Converting" line at once and its failure when it is known.
      for (std::size_t item = 0; item < work_list.size(); ++item) {
        print_converting(work_list[item]);
        {
          std::unique_lock held(batch->lock);
          batch->changed.wait(held, [&] { return batch->outcomes[item] != Outcome::Pending; });
        }
        print_outcome(work_list[item], batch->results[item], reasons);
      }
      threads.join();
      return std::move(batch->results);
    }
    // The system gave no thread: one file after another, as with one worker.
  }
  std::vector<ConversionResult> results;
  results.reserve(work_list.size());
  for (const WorkItem& item : work_list) {
    print_converting(item);
    results.push_back(convert_one(item, settings, false));
    print_outcome(item, results.back(), reasons);
  }
  return results;
}

}  // namespace ambrel
