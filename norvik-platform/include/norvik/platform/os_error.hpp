#pragma once
// The operating system's own error: its code and its text.
#include <expected>
#include <string>

namespace norvik::platform {

struct OsError {
  int code = 0;         // errno on POSIX, GetLastError() on Windows
  std::string message;  // the system's description of the error
};

template <class T>
using OsResult = std::expected<T, OsError>;

}  // namespace norvik::platform
