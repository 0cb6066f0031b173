#pragma once
// The call stack of the current thread, resolved as far as the system allows, without taking
// memory: what an internal error's report needs when the heap is what failed.
#include <cstdint>
#include <string_view>

namespace norvik::platform {

// One frame. The texts stay valid only while the visitor that is given the frame runs.
struct BacktraceFrame {
  std::uintptr_t address = 0;
  std::string_view function;  // demangled when the name fits the capture's room; empty: unknown
  std::string_view file;      // source file; empty when unknown
  std::uint32_t line = 0;     // 0 when unknown
  std::string_view module;    // the executable or shared library; empty when unknown
  std::uintptr_t module_offset = 0;
};

// Loads what capturing needs and is quick to load (the unwinder), so that a later capture on a
// failing path does as little as possible. Call once, early.
void prepare_backtrace() noexcept;

using BacktraceVisitor = void (*)(void* context, const BacktraceFrame& frame) noexcept;

// Calls `visit(context, frame)` for each frame from the caller of capture_backtrace outwards;
// false when the platform cannot take a backtrace (no frame visited). It allocates nothing from
// the heap: where what it needs can only be had with memory that is refused, the frame comes
// with less (a module and an offset, or only an address). Used by one thread at a time.
bool capture_backtrace(BacktraceVisitor visit, void* context) noexcept;

}  // namespace norvik::platform
