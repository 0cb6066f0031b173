#pragma once
#include <string>

namespace norvik::platform {

// The readable form of a C++ symbol name; names that are not mangled come back as they are,
// and a null name as an empty one.
std::string demangled(const char* name);

}  // namespace norvik::platform
