// Large allocations from VirtualAlloc: committed pages come zero-filled.
#include <windows.h>

#include <algorithm>
#include <cstring>

#include "norvik/platform/memory.hpp"

namespace norvik::platform {

void* allocate_large(std::size_t size) noexcept {
  return ::VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
}

void* reallocate_large(void* block, std::size_t old_size, std::size_t new_size) noexcept {
  void* moved = allocate_large(new_size);
  if (moved == nullptr) return nullptr;
  std::memcpy(moved, block, std::min(old_size, new_size));
  release_large(block, old_size);
  return moved;
}

void release_large(void* block, std::size_t) noexcept {
  if (block != nullptr) ::VirtualFree(block, 0, MEM_RELEASE);
}

// Large pages need a privilege that ordinary accounts lack: the heap stays as it is.
void use_huge_pages_for_heap() noexcept {}

}  // namespace norvik::platform
