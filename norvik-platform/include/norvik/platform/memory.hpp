#pragma once
// Large zero-filled allocations taken straight from the system, in huge pages where it can:
// a fresh 4 KiB page costs a fault each, so large arrays should not be built from them.
#include <cstddef>

namespace norvik::platform {

// Allocations at least this large go through allocate_large. It rounds up to whole huge pages
// (2 MiB), which would waste much of a block of one or two MiB: those stay in the heap, which
// the program backs with huge pages too (use_huge_pages_for_heap).
inline constexpr std::size_t large_allocation_threshold = std::size_t{4} << 20;

// Returns zero-filled memory of at least `size` bytes, or nullptr when the system refuses.
void* allocate_large(std::size_t size) noexcept;
// Grows or shrinks an allocation of allocate_large; the first min(old, new) bytes are kept
// and the rest is zero. Returns nullptr (leaving the old block intact) when refused.
void* reallocate_large(void* block, std::size_t old_size, std::size_t new_size) noexcept;
void release_large(void* block, std::size_t size) noexcept;

// Lets the process's ordinary heap (malloc, new) be backed by huge pages where the system can:
// a program that keeps many small and medium blocks (curves, names, nodes) then touches fresh
// memory 2 MiB at a time instead of 4 KiB at a time. The heap takes address space in one large
// step and keeps what it has until the process ends. Call once, early, before other threads
// start. Does nothing where the system offers no such control.
void use_huge_pages_for_heap() noexcept;

}  // namespace norvik::platform
