// Test builds only: the counts of test_faults.hpp, and which event of each kind fails.
#if AMBREL_TEST_HOOKS
#include "norvik/platform/test_faults.hpp"

#include <atomic>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace norvik::platform {
namespace {

// Which event of each kind fails (0: none); set once, before any thread counts.
struct Plan {
  std::uint64_t allocation = 0, read = 0, write = 0, short_write = 0;
};
Plan plan;
std::once_flag planned;
std::atomic<std::uint64_t> allocations{0}, reads{0}, writes{0};
constinit thread_local unsigned scopes = 0;  // the scopes this thread holds

// Read with getenv and from_chars: nothing here allocates.
std::uint64_t event_number(const char* name, bool& set) {
  const char* text = std::getenv(name);
  if (text == nullptr) return 0;
  set = true;
  std::uint64_t number = 0;
  (void)std::from_chars(text, text + std::strlen(text), number);
  return number;
}

void print_counts() {
  std::fprintf(stderr, "ambrel-test-faults: allocations %llu, reads %llu, writes %llu\n",
               static_cast<unsigned long long>(allocations.load()),
               static_cast<unsigned long long>(reads.load()),
               static_cast<unsigned long long>(writes.load()));
}

void read_plan() {
  bool set = false;
  plan.allocation = event_number("AMBREL_TEST_FAIL_ALLOCATION", set);
  plan.read = event_number("AMBREL_TEST_FAIL_READ", set);
  plan.write = event_number("AMBREL_TEST_FAIL_WRITE", set);
  plan.short_write = event_number("AMBREL_TEST_SHORT_WRITE", set);
  if (set) (void)std::atexit(print_counts);
}

// The number of this event of its kind, counted from 1; 0 outside a scope.
std::uint64_t count(std::atomic<std::uint64_t>& events) noexcept {
  return scopes == 0 ? 0 : events.fetch_add(1, std::memory_order_relaxed) + 1;
}

}  // namespace

FaultScope::FaultScope() {
  std::call_once(planned, read_plan);
  ++scopes;
}

FaultScope::~FaultScope() { --scopes; }

bool allocation_fails() noexcept {
  const std::uint64_t number = count(allocations);
  return number != 0 && number == plan.allocation;
}

InjectedFault read_fault() noexcept {
  const std::uint64_t number = count(reads);
  return number != 0 && number == plan.read ? InjectedFault::Error : InjectedFault::None;
}

InjectedFault write_fault() noexcept {
  const std::uint64_t number = count(writes);
  if (number == 0) return InjectedFault::None;
  if (number == plan.write) return InjectedFault::Error;
  return number == plan.short_write ? InjectedFault::NothingWritten : InjectedFault::None;
}

}  // namespace norvik::platform
#endif
