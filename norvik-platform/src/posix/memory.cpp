// Large allocations from mmap(2), advised into transparent huge pages.
#include <sys/mman.h>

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

}  // namespace norvik::platform
