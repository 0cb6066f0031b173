#pragma once
#include <span>
#include <string_view>

namespace norvik::platform {

// The readable form of a C++ symbol name, written into `room`, without taking memory from the
// heap. A name that is not mangled comes back as it is, and so does one too long to demangle
// within the stack the demangler would take, or whose readable form does not fit `room`; a null
// name comes back empty.
std::string_view demangled(const char* name, std::span<char> room) noexcept;

}  // namespace norvik::platform
