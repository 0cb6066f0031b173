// The kept heap (glibc): blocks freed by one piece of work serve the next without fresh pages,
// touched memory lies in a region advised for huge pages, and limits leave it working.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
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

long minor_faults() {
  rusage usage{};
  (void)::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_minflt;
}

// The blocks of one file's conversion, in sizes the converter takes (small descriptions, its
// 256 KiB pieces, 4 MiB for placing values), each written over in full and then freed. The
// last ones end at the top of the heap, where a heap that gives memory back would trim them.
void one_file() {
  constexpr std::size_t sizes[] = {100, 5000, 256 << 10, 256 << 10, 4 << 20};
  void* blocks[std::size(sizes)];
  for (std::size_t i = 0; i < std::size(sizes); ++i) {
    blocks[i] = std::malloc(sizes[i]);
    std::memset(blocks[i], 1, sizes[i]);
  }
  for (void* block : blocks) std::free(block);
}

// 0 when 20 files after a first one took fewer fresh pages than one file's blocks hold (1,160
// pages of 4 KiB), 1 otherwise: an exit status for the tests below.
int fresh_pages_after_the_first_file() {
  one_file();
  const long before = minor_faults();
  for (int i = 0; i < 20; ++i) one_file();
  return minor_faults() - before < 100 ? 0 : 1;
}

TEST(KeptHeapDeathTest, FreedBlocksServeTheNextFileWithoutFreshPages) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizer has a heap of its own";
#endif
  // In a child process: the setting is for the whole process and lasts until it ends.
  EXPECT_EXIT(
      {
        keep_heap_memory();
        std::exit(fresh_pages_after_the_first_file());
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(KeptHeapDeathTest, OrdinaryBlocksLandInMemoryAdvisedForHugePages) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizer has a heap of its own";
#endif
  if (!huge_pages_offered()) GTEST_SKIP() << "the system offers no transparent huge pages";
  EXPECT_EXIT(
      {
        keep_heap_memory();
        auto* block = static_cast<char*>(std::malloc(std::size_t{8} << 20));
        std::memset(block, 1, std::size_t{8} << 20);
        std::exit(huge_page_eligible(block + (std::size_t{4} << 20)) == 1 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// Under a limit of address space that leaves no room for the heap's large first step, the
// heap still serves ordinary blocks, and freed ones still serve the next file. Returns the exit
// status for the test below.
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
  keep_heap_memory();
  for (int i = 0; i < 100; ++i) {
    auto* block = static_cast<char*>(std::malloc(std::size_t{1} << 20));
    if (block == nullptr) return 3;
    block[0] = 1;
  }
  return fresh_pages_after_the_first_file();
}

TEST(KeptHeapDeathTest, AnAddressSpaceLimitStillLeavesMemory) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizer needs far more address space than the limit leaves";
#endif
  EXPECT_EXIT(std::exit(allocate_under_a_limit()), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace norvik::platform
