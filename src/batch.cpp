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
#include <utility>

#include "ambrel/paths.hpp"
#include "conversion_job.hpp"
#include "norvik/platform/file.hpp"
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
namespace io = norvik::io;

enum class Outcome : std::uint8_t { Pending, Known };  // what became of it: in `results`
constexpr std::size_t no_item = std::numeric_limits<std::size_t>::max();

// A conversion holds at most this many files open at once: its source, its new output, and
// the output's folder.
constexpr std::uint64_t files_per_conversion = 3;
// Open files kept for the rest of the run: the crash report, a folder being listed.
constexpr std::uint64_t files_kept_aside = 2;
// An output waiting to be committed holds its file and its folder open.
constexpr std::uint64_t files_per_waiting_output = 2;
// Outputs are committed together (io::OutputGroup): making each durable on its own costs a
// small file many times its conversion (docs/performance.md). A group holds at most this many,
// and commits once its outputs hold this many bytes, which bounds how long a file's outcome (and
// the console's next line) waits for its commit.
constexpr std::uint64_t most_waiting_outputs = 4096;
constexpr std::uint64_t most_waiting_bytes = std::uint64_t{64} << 20;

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
                             [[maybe_unused]] bool others, io::OutputGroup* group) {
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
  return convert_silently(item, settings, group);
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

// How many outputs a group may hold when `groups` groups of them and `workers` conversions are
// open at once: as many as the open files left over allow, and no more temporary names than
// leave one for each conversion (platform::temporary_names_at_once).
struct WaitingLimits {
  std::size_t outputs = 1;
  std::size_t named = 1;
};

WaitingLimits waiting_within_limits(unsigned workers, unsigned groups) {
  std::uint64_t outputs = most_waiting_outputs;
  if (const auto files = platform::resource_room().open_files) {
    const std::uint64_t busy = files_kept_aside + std::uint64_t{workers} * files_per_conversion;
    outputs = std::min(outputs, (*files > busy ? *files - busy : 0) / groups /
                                    files_per_waiting_output);
  }
  const std::size_t names = platform::temporary_names_at_once;
  return {static_cast<std::size_t>(std::max<std::uint64_t>(outputs, 1)),
          std::max<std::size_t>(names > workers ? (names - workers) / groups : 0, 1)};
}

// Outputs written but not in place yet, and their files: each file's outcome is known only once
// they are committed, as a commit may still fail.
struct Waiting {
  explicit Waiting(const WaitingLimits& waiting_limits) : limits(waiting_limits) {
    group.reserve(limits.outputs);
    items.reserve(limits.outputs);
  }
  WaitingLimits limits;
  io::OutputGroup group;
  std::vector<std::size_t> items;  // the files of the group's outputs, in its order
  std::uint64_t bytes = 0;         // the bytes of their outputs

  bool full() const noexcept {
    return items.size() >= limits.outputs || group.named() >= limits.named ||
           bytes >= most_waiting_bytes;
  }
  // Takes the output of `item` from `from`, where it waits (Written::pending); not full().
  void take(std::size_t item, const io::Written& written, io::OutputGroup& from) {
    from.move_to(group);
    items.push_back(item);
    bytes += written.size;
  }
  // Sets the result of each output's file as its commit tells.
  auto recorder(std::vector<ConversionResult>& results) {
    return [this, &results](std::size_t index, io::IoStatus status) {
      ConversionResult& result = results[items[index]];
      if (status) {
        result->pending = false;
      } else {
        result = std::unexpected(std::move(status.error()));
      }
    };
  }
  // Commits the outputs, each one's result set in `results`; `items` still names them.
  void commit(std::vector<ConversionResult>& results) { group.commit(recorder(results)); }
  // The end of a commit begun with group.begin_commit(), once every output is placed.
  void finish_commit(std::vector<ConversionResult>& results) {
    group.finish_commit(recorder(results));
  }
  void clear() noexcept {
    items.clear();
    bytes = 0;
  }
};

bool waits(const ConversionResult& result) { return result && result->pending; }

// What the workers and the printing thread share. The workers' outputs gather in one group,
// which the printing thread commits whenever it waits and outputs have gathered, while the next
// ones gather in the other: the workers never wait for the disk. Once the group's data is
// durable, its outputs are put in place by the printing thread and by every worker between two
// files: one thread renaming thousands of files over earlier ones waits on the file system for
// each (freeing the earlier file's blocks), where several overlap.
struct Batch {
  const std::vector<WorkItem>& work_list;
  const ConversionSettings& settings;
  std::vector<std::size_t> earlier;  // earlier_same_output
  std::vector<Outcome> outcomes;
  std::vector<ConversionResult> results;  // each file's, once its outcome is known
  Waiting gathering;
  Waiting committing;               // the printing thread's own, as are the results it commits
  std::mutex lock;                  // guards what follows, `gathering`, outcomes and results
  std::condition_variable changed;  // an outcome is known, outputs gathered or were committed,
                                    // or conversions may start again
  std::size_t next = 0;             // the first file no worker has taken
  unsigned workers = 0;             // the workers that take files
  unsigned converting = 0;          // conversions in progress
  std::uint64_t started = 0;        // conversions started so far
  unsigned waiting_alone = 0;       // workers waiting to convert a file with no other conversion
  bool alone = false;               // a file is being converted with no other conversion
  bool in_commit = false;           // the printing thread is committing
  std::size_t to_place = 0;         // the outputs of `committing` to put in place,
  std::size_t next_place = 0;       // the first of them no thread has taken,
  std::size_t placed = 0;           // and those put in place
};

// Puts the committing group's outputs in place until none is left to take; the lock held
// between them.
void place_outputs(Batch& batch, std::unique_lock<std::mutex>& held) {
  while (batch.next_place < batch.to_place) {
    const std::size_t index = batch.next_place++;
    held.unlock();
    batch.committing.group.place(index);
    held.lock();
    if (++batch.placed == batch.to_place) batch.changed.notify_all();
  }
}

bool outputs_to_place(const Batch& batch) noexcept { return batch.next_place < batch.to_place; }

// Commits the outputs gathered, with the lock released: then their outcomes are known.
void commit_gathered(Batch& batch, std::unique_lock<std::mutex>& held) {
  std::swap(batch.gathering, batch.committing);
  batch.in_commit = true;
  batch.changed.notify_all();  // room to gather again
  held.unlock();
  const std::size_t places = batch.committing.group.begin_commit();
  held.lock();
  batch.to_place = places;
  batch.next_place = 0;
  batch.placed = 0;
  batch.changed.notify_all();  // workers between files help
  place_outputs(batch, held);
  batch.changed.wait(held, [&] { return batch.placed == batch.to_place; });
  batch.to_place = batch.next_place = batch.placed = 0;
  held.unlock();
  batch.committing.finish_commit(batch.results);
  held.lock();
  for (const std::size_t item : batch.committing.items) {
    batch.outcomes[item] = Outcome::Known;
  }
  batch.committing.clear();
  batch.in_commit = false;
  batch.changed.notify_all();
}

// A worker takes the files in work-list order, one at a time, and never prints; its outputs
// join the ones gathering. A file that runs out of resources while other conversions run, or
// outputs wait to be committed, is converted again alone once those have ended and been
// committed (none starts meanwhile), so that it fails only if it fails with nothing else in
// progress, as with one worker; when it then converts, this worker leaves the others to go on
// without it (the last one stays), so that the run no longer takes more than the system gives.
void work(Batch& batch) {
  // Where an output waits from its conversion until it joins the others.
  io::OutputGroup own;
  io::OutputGroup* const group = platform::ReplacingGroup::syncs_together ? &own : nullptr;
  std::unique_lock held(batch.lock);
  ++batch.workers;
  const auto may_start = [&] { return batch.waiting_alone == 0 && !batch.alone; };
  while (true) {
    batch.changed.wait(held, [&] { return may_start() || outputs_to_place(batch); });
    if (outputs_to_place(batch)) {
      place_outputs(batch, held);
      continue;
    }
    if (batch.next >= batch.work_list.size()) {
      // No file left: still a hand for the outputs that wait to be committed.
      if (batch.gathering.items.empty() && !batch.in_commit) break;
      batch.changed.wait(held, [&] {
        return outputs_to_place(batch) || (batch.gathering.items.empty() && !batch.in_commit);
      });
      continue;
    }
    const std::size_t item = batch.next++;
    // Taken in order: the earlier file of the same output is done or being converted.
    if (const std::size_t earlier = batch.earlier[item]; earlier != no_item) {
      batch.changed.wait(held, [&] {
        return batch.outcomes[earlier] != Outcome::Pending && may_start();
      });
    }
    const bool others = batch.converting > 0;
    const bool waiting = !batch.gathering.items.empty() || batch.in_commit;
    const std::uint64_t started = ++batch.started;
    ++batch.converting;
    held.unlock();
    ConversionResult result = convert_one(batch.work_list[item], batch.settings, others, group);
    held.lock();
    --batch.converting;
    bool leave = false;
    if (out_of_resources(result) &&
        (others || waiting || batch.started != started || !batch.gathering.items.empty() ||
         batch.in_commit)) {
      ++batch.waiting_alone;
      batch.changed.notify_all();
      batch.changed.wait(held, [&] {
        return batch.converting == 0 && !batch.alone && batch.gathering.items.empty() &&
               !batch.in_commit;
      });
      --batch.waiting_alone;
      batch.alone = true;
      held.unlock();
      result = convert_one(batch.work_list[item], batch.settings, false, group);
      held.lock();
      batch.alone = false;
      leave = result.has_value() && batch.workers > 1;
    }
    if (waits(result)) {
      while (batch.gathering.full()) {
        place_outputs(batch, held);
        batch.changed.wait(held, [&] { return !batch.gathering.full() || outputs_to_place(batch); });
      }
      batch.gathering.take(item, *result, own);
    } else {
      batch.outcomes[item] = Outcome::Known;
    }
    batch.results[item] = std::move(result);
    batch.changed.notify_all();
    if (leave) break;
  }
  --batch.workers;
}

void print_outcome(const WorkItem& item, const ConversionResult& result, bool reasons) {
  if (!result) print_failed(item, result.error(), reasons);
}

// One file after another on this thread, the outputs committed together, the lines printed as
// the printing thread prints the workers': a file's once every earlier file's are, its
// "Converting" line as it starts or as the file before it is known.
std::vector<ConversionResult> convert_here(const std::vector<WorkItem>& work_list,
                                           const ConversionSettings& settings, bool reasons) {
  std::vector<ConversionResult> results;
  results.reserve(work_list.size());
  std::optional<Waiting> waiting;
  io::OutputGroup own;
  if (platform::ReplacingGroup::syncs_together) {
    try {
      waiting.emplace(waiting_within_limits(1, 1));
    } catch (const std::bad_alloc&) {
      // No memory to keep outputs waiting: each takes its place as it is written.
    }
  }
  std::size_t printed = 0;  // the files whose lines are all printed
  bool announced = false;   // the "Converting" line of the next one is out
  const auto print_known = [&] {
    for (; printed < results.size() && !waits(results[printed]); ++printed, announced = false) {
      if (!announced) print_converting(work_list[printed]);
      print_outcome(work_list[printed], results[printed], reasons);
    }
    if (printed < work_list.size() && !announced) {
      print_converting(work_list[printed]);
      announced = true;
    }
  };
  const auto commit_waiting = [&] {
    if (!waiting || waiting->items.empty()) return;
    waiting->commit(results);
    waiting->clear();
  };
  io::OutputGroup* const group = waiting ? &own : nullptr;
  for (const WorkItem& item : work_list) {
    print_known();
    ConversionResult result = convert_one(item, settings, false, group);
    if (out_of_resources(result) && waiting && !waiting->items.empty()) {
      commit_waiting();  // what they hold may be what this file lacked
      print_known();
      result = convert_one(item, settings, false, group);
    }
    if (waits(result)) waiting->take(results.size(), *result, own);
    results.push_back(std::move(result));
    if (waiting && waiting->full()) commit_waiting();
  }
  commit_waiting();
  print_known();
  return results;
}

}  // namespace

std::vector<ConversionResult> convert_batch(const std::vector<WorkItem>& work_list,
                                            const ConversionSettings& settings, unsigned jobs,
                                            bool reasons) {
  platform::take_open_file_allowance();
  const unsigned fitting = jobs > 1 ? workers_within_limits(jobs) : 1;
  const auto workers = static_cast<unsigned>(std::min<std::size_t>(fitting, work_list.size()));
  std::optional<Batch> batch;
  if (workers > 1) {
    try {
      const WaitingLimits limits = waiting_within_limits(workers, 2);
      batch.emplace(work_list, settings, earlier_same_output(work_list),
                    std::vector<Outcome>(work_list.size(), Outcome::Pending),
                    std::vector<ConversionResult>(work_list.size()), Waiting(limits),
                    Waiting(limits));
    } catch (const std::bad_alloc&) {
      // No memory for the workers' part: one file after another, as with one worker.
    }
  }
  if (batch) {
    platform::Threads threads(workers, [&batch](unsigned) { work(*batch); });
    if (threads.started() > 0) {
      // The reorder buffer: a file's lines are printed once every earlier file's are, its
      // "Converting" line at once and its failure when it is known. Waiting, this thread
      // commits the outputs gathered.
      for (std::size_t item = 0; item < work_list.size(); ++item) {
        print_converting(work_list[item]);
        {
          std::unique_lock held(batch->lock);
          while (batch->outcomes[item] == Outcome::Pending) {
            if (batch->gathering.items.empty()) {
              batch->changed.wait(held);
            } else {
              commit_gathered(*batch, held);
            }
          }
        }
        print_outcome(work_list[item], batch->results[item], reasons);
      }
      threads.join();
      return std::move(batch->results);
    }
    // The system gave no thread: one file after another, as with one worker.
  }
  return convert_here(work_list, settings, reasons);
}

}  // namespace ambrel
