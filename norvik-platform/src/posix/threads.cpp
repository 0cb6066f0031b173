// POSIX threads: pthread_create(3) with a stack of the size a worker needs, the affinity mask of
// sched_getaffinity(2), and the alternate signal stack that each thread needs for the fault
// hooks.
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <memory>
#include <new>
#include <vector>

#include "../fatal_hooks.hpp"
#include "norvik/platform/threads.hpp"

namespace norvik::platform {

struct Threads::Shared {
  std::function<void(unsigned)> body;
  std::vector<pthread_t> threads;
};

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr std::size_t stack_factor = 4;  // the sanitizers' frames are several times larger
#else
constexpr std::size_t stack_factor = 1;
#endif
// A thread's stack: a conversion needs a small part of it; the rest is room for an internal
// error's report, built on the failing thread's own stack (backtrace, demangling).
constexpr std::size_t stack_size = stack_factor * 256 * 1024;

#if defined(__GLIBC__)
// glibc's malloc gives a thread an arena of its own, a heap that reserves 64 MiB of address
// space (twice its largest mmap threshold, 4 MiB times the size of a long).
constexpr std::uint64_t arena_reservation = std::uint64_t{64} << 20;
#else
constexpr std::uint64_t arena_reservation = 0;
#endif

// The alternate stack of one thread's fault hooks: a mapping of its own, made before the thread
// starts (a thread never starts without one), with a guard page below it. Its pages are taken
// only if a fault ever runs there; from the heap they could share a huge page with other blocks.
class FaultStack {
 public:
  FaultStack() noexcept {
    void* mapped = ::mmap(nullptr, guard_size() + fault_stack_size, PROT_READ | PROT_WRITE,
                          MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (mapped == MAP_FAILED) return;
    base_ = static_cast<std::byte*>(mapped);
    (void)::mprotect(base_, guard_size(), PROT_NONE);
  }
  FaultStack(const FaultStack&) = delete;
  FaultStack& operator=(const FaultStack&) = delete;
  ~FaultStack() {
    if (base_ != nullptr) (void)::munmap(base_, guard_size() + fault_stack_size);
  }
  std::byte* stack() const noexcept { return base_ == nullptr ? nullptr : base_ + guard_size(); }
  static std::size_t guard_size() noexcept {
    return static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  }

 private:
  std::byte* base_ = nullptr;
};

struct Start {
  Threads::Shared* shared;
  unsigned index;
  FaultStack fault_stack;
};

extern "C" void* run_thread(void* argument) {
  const std::unique_ptr<Start> start(static_cast<Start*>(argument));
  // The fault hooks run on an alternate stack, which is each thread's own: without one a stack
  // overflow could not be reported.
  stack_t alternate{};
  alternate.ss_sp = start->fault_stack.stack();
  alternate.ss_size = fault_stack_size;
  (void)::sigaltstack(&alternate, nullptr);
  start->shared->body(start->index);
  alternate.ss_flags = SS_DISABLE;
  (void)::sigaltstack(&alternate, nullptr);
  return nullptr;
}

}  // namespace

std::uint64_t address_space_per_thread() noexcept {
  // The stack and the fault stack, each with a guard page below it, and the heap's arena.
  const std::uint64_t page = FaultStack::guard_size();
  return stack_size + page + fault_stack_size + page + arena_reservation;
}

unsigned usable_processors() noexcept {
  long count = 0;
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0) count = CPU_COUNT(&set);
  if (count <= 0) count = ::sysconf(_SC_NPROCESSORS_ONLN);
  return static_cast<unsigned>(std::clamp<long>(count, 1, most_threads));
}

Threads::Threads(unsigned count, std::function<void(unsigned)> body) {
  count = std::min(count, most_threads);
  if (count == 0) return;
  // Memory refused here starts no thread: the caller does the work itself.
  shared_.reset(new (std::nothrow) Shared);
  if (shared_ == nullptr) return;
  shared_->body = std::move(body);
  try {
    shared_->threads.reserve(count);
  } catch (const std::bad_alloc&) {
    return;
  }
  pthread_attr_t attributes;
  if (::pthread_attr_init(&attributes) != 0) return;
  (void)::pthread_attr_setstacksize(&attributes, stack_size);
  for (unsigned index = 0; index < count; ++index) {
    std::unique_ptr<Start> start(new (std::nothrow) Start{shared_.get(), index, {}});
    if (start == nullptr || start->fault_stack.stack() == nullptr) break;
    pthread_t thread;
    if (::pthread_create(&thread, &attributes, run_thread, start.get()) != 0) break;
    (void)start.release();  // the thread owns it now
    shared_->threads.push_back(thread);
  }
  (void)::pthread_attr_destroy(&attributes);
  started_ = static_cast<unsigned>(shared_->threads.size());
}

Threads::~Threads() { join(); }

void Threads::join() noexcept {
  if (joined_ || shared_ == nullptr) return;
  joined_ = true;
  for (const pthread_t thread : shared_->threads) (void)::pthread_join(thread, nullptr);
}

void park_this_thread() noexcept {
  for (;;) (void)::pause();
}

void end_process_now(int status) noexcept { std::_Exit(status); }

}  // namespace norvik::platform
