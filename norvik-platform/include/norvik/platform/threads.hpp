#pragma once
// Threads: how many processors the process may use, and a group of threads that each run one
// function and are waited for together.
#include <cstdint>
#include <functional>
#include <memory>

namespace norvik::platform {

// The most threads a group starts, and so the most files a program writes at once.
inline constexpr unsigned most_threads = 64;

// The number of processors this process may run on (POSIX: its affinity mask; Windows: the
// process affinity mask), at least 1 and at most most_threads.
unsigned usable_processors() noexcept;

// The address space each thread of a group takes for itself, beside what its work allocates: its
// stack (with room for an internal error's report), what the crash hooks need on it and, where
// the heap gives each thread an arena of its own (glibc), that arena's reservation. What a
// caller that sizes a group from an address-space limit counts for each thread.
std::uint64_t address_space_per_thread() noexcept;

// Threads started together, each running `body(index)` with its own index from 0. Threads the
// system refuses, or whose stacks cannot be had, are not started (started() says how many are;
// nothing is thrown), so a caller that needs the work done must be ready to do it itself when
// none is. Each thread gets what the crash hooks need on it before it starts (POSIX: an
// alternate signal stack, so that a stack overflow is reported too). A fault or an uncaught
// exception on any thread ends the process through the crash hook, once.
class Threads {
 public:
  Threads(unsigned count, std::function<void(unsigned index)> body);
  Threads(const Threads&) = delete;
  Threads& operator=(const Threads&) = delete;
  // Waits for every thread.
  ~Threads();

  unsigned started() const noexcept { return started_; }
  // Waits for every thread to return from its body; later calls do nothing.
  void join() noexcept;

  struct Shared;

 private:
  std::unique_ptr<Shared> shared_;  // what the threads read: alive until they are joined
  unsigned started_ = 0;
  bool joined_ = false;
};

}  // namespace norvik::platform
