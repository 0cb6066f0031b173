// POSIX threads: pthread_create(3), the affinity mask of sched_getaffinity(2), and the
// alternate signal stack that each thread needs for the fault hooks.
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <memory>
#include <vector>

#include "../fatal_hooks.hpp"
#include "norvik/platform/threads.hpp"

namespace norvik::platform {

struct Threads::Shared {
  std::function<void(unsigned)> body;
  std::vector<pthread_t> threads;
};

namespace {

struct Start {
  Threads::Shared* shared;
  unsigned index;
};

extern "C" void* run_thread(void* argument) {
  const std::unique_ptr<Start> start(static_cast<Start*>(argument));
  // The fault hooks run on an alternate stack, which is each thread's own: without one a stack
  // overflow could not be reported.
  // Left uninitialised: its pages are taken only if a fault ever runs there.
  const std::unique_ptr<std::byte[]> stack(new std::byte[fault_stack_size]);
  stack_t alternate{};
  alternate.ss_sp = stack.get();
  alternate.ss_size = fault_stack_size;
  (void)::sigaltstack(&alternate, nullptr);
  start->shared->body(start->index);
  alternate.ss_flags = SS_DISABLE;
  (void)::sigaltstack(&alternate, nullptr);
  return nullptr;
}

}  // namespace

unsigned usable_processors() noexcept {
  long count = 0;
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0) count = CPU_COUNT(&set);
  if (count <= 0) count = ::sysconf(_SC_NPROCESSORS_ONLN);
  return static_cast<unsigned>(std::clamp<long>(count, 1, most_threads));
}

Threads::Threads(unsigned count, std::function<void(unsigned)> body)
    : shared_(std::make_unique<Shared>()) {
  shared_->body = std::move(body);
  shared_->threads.reserve(std::min(count, most_threads));
  for (unsigned index = 0; index < std::min(count, most_threads); ++index) {
    auto start = std::make_unique<Start>(Start{shared_.get(), index});
    pthread_t thread;
    if (::pthread_create(&thread, nullptr, run_thread, start.get()) != 0) break;
    (void)start.release();  // the thread owns it now
    shared_->threads.push_back(thread);
  }
  started_ = static_cast<unsigned>(shared_->threads.size());
}

Threads::~Threads() { join(); }

void Threads::join() noexcept {
  if (joined_) return;
  joined_ = true;
  for (const pthread_t thread : shared_->threads) (void)::pthread_join(thread, nullptr);
}

void park_this_thread() noexcept {
  for (;;) (void)::pause();
}

void end_process_now(int status) noexcept { std::_Exit(status); }

}  // namespace norvik::platform
