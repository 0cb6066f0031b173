// Symbol names for backtraces, demangled by the C++ runtime (GCC's on every system we build for).
#include "demangle.hpp"

#include <cxxabi.h>

#include <cstdlib>

namespace norvik::platform {

std::string demangled(const char* name) {
  if (name == nullptr) return {};
  int status = 0;
  char* readable = abi::__cxa_demangle(name, nullptr, nullptr, &status);
  if (readable == nullptr) return name;
  std::string result(readable);
  std::free(readable);
  return result;
}

}  // namespace norvik::platform
