// POSIX backtraces: the compiler's libbacktrace where it is available (function, file and line
// from the debug information, inlined calls included), otherwise glibc's backtrace(3);
// dladdr(3) names the module of each frame, and the C++ runtime demangles. Nothing here takes
// memory from the heap: the frames are gathered on the stack and the texts are the loader's,
// libbacktrace's (which maps the memory it takes, not from the heap) or demangled on the stack.
#include <dlfcn.h>
#include <execinfo.h>

#include <cstddef>

#include "norvik/platform/backtrace.hpp"
#include "../demangle.hpp"

#if NORVIK_HAVE_LIBBACKTRACE
#include <backtrace.h>
#endif

namespace norvik::platform {
namespace {

// The most frames a capture shows, and the room for one demangled name.
constexpr int most_frames = 128;
constexpr std::size_t name_room = 4096;

// Visits one frame: its module from the loader, and its function demangled, from `symbol` when
// given (otherwise the loader's nearest exported symbol).
void visit_frame(BacktraceVisitor visit, void* context, std::uintptr_t address, const char* symbol,
                 const char* file, int line) noexcept {
  BacktraceFrame frame;
  frame.address = address;
  Dl_info info{};
  if (::dladdr(reinterpret_cast<void*>(address), &info) != 0) {
    if (info.dli_fname != nullptr) frame.module = info.dli_fname;
    frame.module_offset = address - reinterpret_cast<std::uintptr_t>(info.dli_fbase);
    if (symbol == nullptr) symbol = info.dli_sname;
  }
  char room[name_room];
  frame.function = demangled(symbol, room);
  if (file != nullptr) frame.file = file;
  if (line > 0) frame.line = static_cast<std::uint32_t>(line);
  visit(context, frame);
}

#if NORVIK_HAVE_LIBBACKTRACE

backtrace_state* shared_state() noexcept {
  static backtrace_state* state =
      backtrace_create_state(nullptr, /*threaded=*/0, [](void*, const char*, int) {}, nullptr);
  return state;
}

void ignore_error(void*, const char*, int) {}

// What libbacktrace reports for one address: first each call inlined there, innermost first,
// then the function that holds the code. Its texts are its own, kept for the process.
struct Entry {
  std::uintptr_t pc;
  const char* function;  // from the debug information; null when unknown
  const char* file;
  int line;
};

struct Collector {
  Entry entries[2 * most_frames];
  int count = 0;
};

int on_frame(void* data, std::uintptr_t pc, const char* file, int line, const char* function) {
  auto& collector = *static_cast<Collector*>(data);
  if (pc == 0 || pc == ~std::uintptr_t{0}) return 0;
  collector.entries[collector.count++] = Entry{pc, function, file, line};
  return collector.count == static_cast<int>(std::size(collector.entries)) ? 1 : 0;
}

// The symbol table's name for `pc`, or null.
const char* symbol_name(backtrace_state* state, std::uintptr_t pc) {
  const char* name = nullptr;
  backtrace_syminfo(
      state, pc,
      [](void* out, std::uintptr_t, const char* symbol, std::uintptr_t, std::uintptr_t) {
        *static_cast<const char**>(out) = symbol;
      },
      ignore_error, &name);
  return name;
}

#endif

}  // namespace

void prepare_backtrace() noexcept {
  // The first backtrace(3) loads the unwinder: do it now, not on a failing path.
  void* warm_up[2];
  (void)::backtrace(warm_up, 2);
#if NORVIK_HAVE_LIBBACKTRACE
  // libbacktrace reads the symbols and debug information of every loaded module (the system's
  // debug files too) when first asked, which is too long for every start: it is asked only on
  // the failing path. When the failure has taken the memory or the files that reading needs,
  // the frames come from the loader alone.
  (void)shared_state();
#endif
}

[[gnu::noinline]] bool capture_backtrace(BacktraceVisitor visit, void* context) noexcept {
#if NORVIK_HAVE_LIBBACKTRACE
  if (backtrace_state* state = shared_state()) {
    Collector collector;
    // skip 1: this function
    (void)backtrace_full(state, 1, on_frame, ignore_error, &collector);
    // The debug information names functions without their scope: the last entry of each
    // address (the function that holds the code) takes the symbol table's full name, which
    // belongs to it; an inlined callee keeps the name the debug information gives it.
    int shown = 0;
    for (int i = 0; i < collector.count && shown < most_frames; ++i, ++shown) {
      const Entry& entry = collector.entries[i];
      const bool outermost = i + 1 == collector.count || collector.entries[i + 1].pc != entry.pc;
      const char* full = outermost ? symbol_name(state, entry.pc) : nullptr;
      visit_frame(visit, context, entry.pc, full != nullptr ? full : entry.function, entry.file,
                  entry.line);
    }
    if (collector.count > 0) return true;
  }
#endif
  void* addresses[most_frames + 1];
  const int count = ::backtrace(addresses, most_frames + 1);
  if (count <= 0) return false;
  for (int i = 1; i < count; ++i) {  // from 1: leave out this function
    visit_frame(visit, context, reinterpret_cast<std::uintptr_t>(addresses[i]), nullptr, nullptr,
                0);
  }
  return true;
}

}  // namespace norvik::platform
