// Symbol names for backtraces, demangled by the C++ runtime's own demangler (GCC's on every
// system we build for), through its entry point that hands the text out in pieces instead of
// allocating it: __cxa_demangle takes memory from the heap, which may be what failed.
#include "demangle.hpp"

#include <cstddef>
#include <cstring>

#if NORVIK_HAVE_DEMANGLE_CALLBACK
extern "C" int __gcclibcxx_demangle_callback(const char* mangled,
                                             void (*callback)(const char*, std::size_t, void*),
                                             void* opaque);
#endif

namespace norvik::platform {
namespace {

// The demangler's working arrays live on the stack, about 90 bytes for each character of the
// name: longer names are shown as they are.
constexpr std::size_t longest_demangled = 1024;

struct Room {
  std::span<char> room;
  std::size_t used = 0;
  bool overflowed = false;
};

}  // namespace

std::string_view demangled(const char* name, std::span<char> room) noexcept {
  if (name == nullptr) return {};
  const std::string_view mangled(name);
#if NORVIK_HAVE_DEMANGLE_CALLBACK
  if (!mangled.starts_with("_Z") || mangled.size() > longest_demangled) return mangled;
  Room out{room};
  const int status = __gcclibcxx_demangle_callback(
      name,
      [](const char* text, std::size_t size, void* opaque) {
        auto& into = *static_cast<Room*>(opaque);
        if (into.overflowed || size > into.room.size() - into.used) {
          into.overflowed = true;
          return;
        }
        std::memcpy(into.room.data() + into.used, text, size);
        into.used += size;
      },
      &out);
  if (status != 0 || out.overflowed || out.used == 0) return mangled;
  return {room.data(), out.used};
#else
  (void)room;
  return mangled;
#endif
}

}  // namespace norvik::platform
