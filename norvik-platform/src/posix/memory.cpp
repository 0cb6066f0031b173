// The heap of the GNU C library: kept, and advised into transparent huge pages.
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <cstdint>
#include <cstdlib>

#include "norvik/platform/memory.hpp"

namespace norvik::platform {

void keep_heap_memory() noexcept {
#if defined(__GLIBC__)
  // Blocks up to 32 MiB (the largest such threshold glibc accepts) come from the heap instead
  // of a mapping of their own each, and the heap is never trimmed: it stays one region, whose
  // pages are taken only when first touched and are reused from one file to the next.
  (void)::mallopt(M_MMAP_THRESHOLD, 32 << 20);
  (void)::mallopt(M_TRIM_THRESHOLD, -1);
  // Under a limit of address space the first step is not taken: what it holds, most runs never
  // use, and a thread's stack or a large block would find it taken.
  rlimit limit{};
  if (::getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur != RLIM_INFINITY) return;
  // Grow the heap now by 1 GiB of address space, with one block larger than all the free memory
  // it holds (no free block could serve it), and advise that region. Where the system refuses
  // it the block fails and nothing changes. The padding is for this one step only: later growth
  // asks for no more than it needs.
  (void)::mallopt(M_TOP_PAD, 1 << 30);
  const auto old_end = reinterpret_cast<std::uintptr_t>(::sbrk(0));
  void* volatile probe = ::malloc(::mallinfo2().fordblks + 4096);  // volatile: not elided
  ::free(probe);
  (void)::mallopt(M_TOP_PAD, 128 << 10);  // glibc's default
  const auto new_end = reinterpret_cast<std::uintptr_t>(::sbrk(0));
  const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  const std::uintptr_t start = (old_end + page - 1) / page * page;
  if (new_end > start) (void)::madvise(reinterpret_cast<void*>(start), new_end - start, MADV_HUGEPAGE);
#endif
}

}  // namespace norvik::platform
