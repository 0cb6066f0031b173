#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "norvik/platform/memory.hpp"

namespace norvik::platform {
namespace {

// The "THPeligible" entry of the mapping that holds `address`, from /proc/self/smaps; -1 when
// there is none.
int huge_page_eligible(const void* address) {
  const auto target = reinterpret_cast<std::uintptr_t>(address);
  std::ifstream smaps("/proc/self/smaps");
  bool inside = false;
  for (std::string line; std::getline(smaps, line);) {
    std::uintptr_t start = 0, end = 0;
    char dash = 0;
    std::istringstream fields(line);
    if (fields >> std::hex >> start >> dash >> end && dash == '-') {
      inside = start <= target && target < end;
    } else if (inside && line.rfind("THPeligible:", 0) == 0) {
      return std::atoi(line.c_str() + std::strlen("THPeligible:"));
    }
  }
  return -1;
}

bool huge_pages_offered() {
  std::ifstream setting("/sys/kernel/mm/transparent_hugepage/enabled");
  std::string text;
  std::getline(setting, text);
  return !text.empty() && text.find("[never]") == std::string::npos;
}

TEST(HugePageHeap, OrdinaryBlocksLandInMemoryAdvisedForHugePages) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer has a heap of its own";
#endif
  if (!huge_pages_offered()) GTEST_SKIP() << "the system offers no transparent huge pages";
  // In a child process: the setting is for the whole process and lasts until it ends.
  EXPECT_EXIT(
      {
        use_huge_pages_for_heap();
        auto* block = static_cast<char*>(std::malloc(std::size_t{8} << 20));
        std::memset(block, 1, std::size_t{8} << 20);
        std::exit(huge_page_eligible(block + (std::size_t{4} << 20)) == 1 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// Under a limit of address space that leaves no room for the heap's large first step, the
// heap still serves ordinary blocks. Returns the exit status for the test below.
int allocate_under_a_limit() {
  std::uint64_t mapped = 0;  // address space in use now
  std::ifstream maps("/proc/self/maps");
  for (std::string line; std::getline(maps, line);) {
    std::uintptr_t start = 0, end = 0;
    char dash = 0;
    std::istringstream(line) >> std::hex >> start >> dash >> end;
    mapped += end - start;
  }
  rlimit limit{};
  limit.rlim_cur = limit.rlim_max = mapped + (std::uint64_t{256} << 20);
  if (setrlimit(RLIMIT_AS, &limit) != 0) return 2;
  use_huge_pages_for_heap();
  for (int i = 0; i < 100; ++i) {
    auto* block = static_cast<char*>(std::malloc(std::size_t{1} << 20));
    if (block == nullptr) return 1;
    block[0] = 1;
  }
  return 0;
}

TEST(HugePageHeap, AnAddressSpaceLimitStillLeavesMemory) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer needs far more address space than the limit leaves";
#endif
  EXPECT_EXIT(std::exit(allocate_under_a_limit()), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace norvik::platform
