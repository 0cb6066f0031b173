// Test builds only: the global operator new and delete, every form, replaced by ones that count
// the allocations of a FaultScope and fail the one AMBREL_TEST_FAIL_ALLOCATION names
// (test_faults.hpp). Linked into the programs only (norvik-test-allocation), so that the unit
// tests keep the sanitizers' own checks of new and delete. The memory comes from malloc, which
// the sanitizers watch (leaks included).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>

#include "norvik/platform/test_faults.hpp"

namespace {

// nullptr when the allocation is the one to fail or the heap has no room (after the new-handler,
// as the standard's operator new asks).
void* allocate(std::size_t size) noexcept {
  if (norvik::platform::allocation_fails()) return nullptr;
  if (size == 0) size = 1;
  for (;;) {
    if (void* block = std::malloc(size)) return block;
    std::new_handler handler = std::get_new_handler();
    if (handler == nullptr) return nullptr;
    try {
      handler();
    } catch (...) {
      return nullptr;
    }
  }
}

// Aligned blocks are carved out of a larger malloc block, whose address is kept just before the
// aligned one: the same code on every system.
void* allocate_aligned(std::size_t size, std::align_val_t alignment) noexcept {
  const auto align = static_cast<std::size_t>(alignment);
  if (size > SIZE_MAX - align - sizeof(void*)) return nullptr;
  auto* base = static_cast<std::byte*>(allocate(size + align + sizeof(void*)));
  if (base == nullptr) return nullptr;
  const auto at = reinterpret_cast<std::uintptr_t>(base + sizeof(void*));
  auto* aligned = reinterpret_cast<std::byte*>((at + align - 1) & ~(std::uintptr_t{align} - 1));
  reinterpret_cast<void**>(aligned)[-1] = base;
  return aligned;
}

void release_aligned(void* block) noexcept {
  if (block != nullptr) std::free(static_cast<void**>(block)[-1]);
}

void* or_throw(void* block) {
  if (block == nullptr) throw std::bad_alloc();
  return block;
}

}  // namespace

void* operator new(std::size_t size) { return or_throw(allocate(size)); }
void* operator new[](std::size_t size) { return or_throw(allocate(size)); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void* operator new(std::size_t size, std::align_val_t alignment) {
  return or_throw(allocate_aligned(size, alignment));
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
  return or_throw(allocate_aligned(size, alignment));
}
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return allocate_aligned(size, alignment);
}
void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return allocate_aligned(size, alignment);
}

void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t) noexcept { std::free(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { std::free(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { std::free(block); }
void operator delete(void* block, std::align_val_t) noexcept { release_aligned(block); }
void operator delete[](void* block, std::align_val_t) noexcept { release_aligned(block); }
void operator delete(void* block, std::size_t, std::align_val_t) noexcept { release_aligned(block); }
void operator delete[](void* block, std::size_t, std::align_val_t) noexcept { release_aligned(block); }
void operator delete(void* block, std::align_val_t, const std::nothrow_t&) noexcept {
  release_aligned(block);
}
void operator delete[](void* block, std::align_val_t, const std::nothrow_t&) noexcept {
  release_aligned(block);
}
