// POSIX backtraces: the compiler's libbacktrace where it is available (function, file and line
// from the debug information, inlined calls included), otherwise glibc's backtrace(3);
// dladdr(3) names the module of each frame, and the C++ runtime demangles.
#include <dlfcn.h>
#include <execinfo.h>

#include <cstdlib>
#include <cstring>

#include "norvik/platform/backtrace.hpp"
#include "../demangle.hpp"

#if NORVIK_HAVE_LIBBACKTRACE
#include <backtrace.h>
#endif

namespace norvik::platform {
namespace {

BacktraceFrame frame_at(std::uintptr_t address) {
  BacktraceFrame frame;
  frame.address = address;
  Dl_info info{};
  if (::dladdr(reinterpret_cast<void*>(address), &info) != 0) {
    if (info.dli_fname != nullptr) frame.module = info.dli_fname;
    frame.module_offset = address - reinterpret_cast<std::uintptr_t>(info.dli_fbase);
    frame.function = demangled(info.dli_sname);
  }
  return frame;
}

#if NORVIK_HAVE_LIBBACKTRACE

backtrace_state* shared_state() {
  static backtrace_state* state =
      backtrace_create_state(nullptr, /*threaded=*/0, [](void*, const char*, int) {}, nullptr);
  return state;
}

struct Collector {
  backtrace_state* state;
  std::vector<BacktraceFrame> frames;
};

std::string symbol_name(backtrace_state* state, std::uintptr_t pc) {
  std::string name;
  backtrace_syminfo(
      state, pc,
      [](void* out, std::uintptr_t, const char* symbol, std::uintptr_t, std::uintptr_t) {
        *static_cast<std::string*>(out) = demangled(symbol);
      },
      [](void*, const char*, int) {}, &name);
  return name;
}

// Called once per function at `pc`: first for the calls inlined there, innermost first, then
// for the function that holds the code.
int on_frame(void* data, std::uintptr_t pc, const char* file, int line, const char* function) {
  auto& collector = *static_cast<Collector*>(data);
  if (pc == 0 || pc == ~std::uintptr_t{0}) return 0;
  BacktraceFrame frame = frame_at(pc);
  // The debug information names functions without their scope: keep the symbol table's full
  // name, which belongs to the outermost function; it replaces an inlined callee's name below.
  if (function != nullptr) frame.function = demangled(function);
  if (file != nullptr) frame.file = file;
  if (line > 0) frame.line = static_cast<std::uint32_t>(line);
  collector.frames.push_back(std::move(frame));
  return 0;
}

// Gives the last entry of each address (the function that holds the code) its full name.
void name_outermost_functions(Collector& collector) {
  auto& frames = collector.frames;
  for (std::size_t i = 0; i < frames.size(); ++i) {
    const bool outermost = i + 1 == frames.size() || frames[i + 1].address != frames[i].address;
    if (!outermost) continue;
    std::string full = symbol_name(collector.state, frames[i].address);
    if (!full.empty()) frames[i].function = std::move(full);
  }
}

#endif

}  // namespace

void prepare_backtrace() noexcept {
  // The first backtrace(3) loads the unwinder: do it now, not on a failing path.
  void* warm_up[2];
  (void)::backtrace(warm_up, 2);
#if NORVIK_HAVE_LIBBACKTRACE
  (void)shared_state();
#endif
}

[[gnu::noinline]] std::optional<std::vector<BacktraceFrame>> capture_backtrace() {
#if NORVIK_HAVE_LIBBACKTRACE
  if (backtrace_state* state = shared_state()) {
    Collector collector{state, {}};
    // skip 1: this function
    (void)backtrace_full(state, 1, on_frame, [](void*, const char*, int) {}, &collector);
    name_outermost_functions(collector);
    if (!collector.frames.empty()) return std::move(collector.frames);
  }
#endif
  void* addresses[128];
  const int count = ::backtrace(addresses, 128);
  if (count <= 0) return std::nullopt;
  std::vector<BacktraceFrame> frames;
  frames.reserve(static_cast<std::size_t>(count));
  for (int i = 1; i < count; ++i) {  // from 1: leave out this function
    frames.push_back(frame_at(reinterpret_cast<std::uintptr_t>(addresses[i])));
  }
  return frames;
}

}  // namespace norvik::platform
