// Large allocations from mmap(2), advised into transparent huge pages; the same advice for the
// heap of the GNU C library.
#include <sys/mman.h>
#include <unistd.h>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <cstdint>
#include <cstring>

#include "norvik/platform/memory.hpp"

namespace norvik::platform {
namespace {

constexpr std::size_t huge_page = std::size_t{2} << 20;

std::size_t round_up(std::size_t size, std::size_t unit) { return (size + unit - 1) / unit * unit; }

}  // namespace

void* allocate_large(std::size_t size) noexcept {
  const std::size_t length = round_up(size, huge_page);
  if (length < size) return nullptr;
  // Over-allocate by one huge page and trim, so the block starts on a huge-page boundary.
  void* raw = ::mmap(nullptr, length + huge_page, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) return nullptr;
  const auto start = reinterpret_cast<std::uintptr_t>(raw);
  const std::uintptr_t aligned = round_up(start, huge_page);
  if (aligned > start) ::munmap(raw, aligned - start);
  const std::uintptr_t tail = aligned + length;
  const std::uintptr_t end = start + length + huge_page;
  if (end > tail) ::munmap(reinterpret_cast<void*>(tail), end - tail);
  void* block = reinterpret_cast<void*>(aligned);
  (void)::madvise(block, length, MADV_HUGEPAGE);
  return block;
}

void* reallocate_large(void* block, std::size_t old_size, std::size_t new_size) noexcept {
  const std::size_t old_length = round_up(old_size, huge_page);
  const std::size_t new_length = round_up(new_size, huge_page);
  if (new_length < new_size) return nullptr;
  if (new_length == old_length) {
    if (new_size < old_size) std::memset(static_cast<char*>(block) + new_size, 0, old_size - new_size);
    return block;
  }
  void* moved = ::mremap(block, old_length, new_length, MREMAP_MAYMOVE);
  if (moved == MAP_FAILED) return nullptr;
  if (new_size < old_size) {
    std::memset(static_cast<char*>(moved) + new_size, 0, new_length - new_size);
  }
  (void)::madvise(moved, new_length, MADV_HUGEPAGE);
  return moved;
}

void release_large(void* block, std::size_t size) noexcept {
  if (block != nullptr) ::munmap(block, round_up(size, huge_page));
}

void use_huge_pages_for_heap() noexcept {
#if defined(__GLIBC__)
  // Blocks up to 32 MiB (the largest such threshold glibc accepts) come from the heap instead
  // of a mapping of their own each, and the heap is never trimmed: it stays one region, whose
  // pages are taken only when first touched and are reused from one file to the next.
  (void)::mallopt(M_MMAP_THRESHOLD, 32 << 20);
  (void)::mallopt(M_TRIM_THRESHOLD, -1);
  // Grow the heap now by 1 GiB of address space, with one block larger than its free top, and
  // advise that region. Where limits refuse it the block fails and nothing changes. The padding
  // is for this one step only: later growth asks for no more than it needs.
  (void)::mallopt(M_TOP_PAD, 1 << 30);
  const auto old_end = reinterpret_cast<std::uintptr_t>(::sbrk(0));
  void* volatile probe = ::malloc(::mallinfo2().keepcost + 4096);  // volatile: not elided
  ::free(probe);
  (void)::mallopt(M_TOP_PAD, 128 << 10);  // glibc's default
  const auto new_end = reinterpret_cast<std::uintptr_t>(::sbrk(0));
  const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  const std::uintptr_t start = round_up(old_end, page);
  if (new_end > start) (void)::madvise(reinterpret_cast<void*>(start), new_end - start, MADV_HUGEPAGE);
#endif
}

}  // namespace norvik::platform
