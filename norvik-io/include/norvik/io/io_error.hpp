#pragma once
// The error value of every reader and writer.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

namespace norvik::io {

enum class IoErrorKind : std::uint8_t {
  Os,           // the operating system refused (open, read, write, rename ...)
  EndOfData,    // the data ended inside a field or a declared number of entries
  InvalidData,  // the bytes are there but wrong (a name that is not UTF-8, an index out of range)
};

struct IoError {
  IoErrorKind kind = IoErrorKind::InvalidData;
  std::string message;                 // "end of data (needed 2 bytes, 1 left)", the system's text ...
  std::optional<std::uint64_t> offset;  // byte offset in the file where the failing item starts
  std::string context;                 // what was being read or written: "mesh 2, face 17"
  int os_code = 0;                     // the system's error code for IoErrorKind::Os

  // Prefixes the context with an outer description: "mesh 2" + "face 17" -> "mesh 2, face 17".
  IoError& within(std::string_view outer);
};

template <class T>
using IoResult = std::expected<T, IoError>;
using IoStatus = std::expected<void, IoError>;

// The status of a result, its value dropped.
template <class T>
IoStatus status_of(IoResult<T> result) {
  if (!result) return std::unexpected(std::move(result.error()));
  return {};
}

std::string_view kind_name(IoErrorKind kind) noexcept;

// One line for people: "byte 18422: mesh 2, face 917: end of data (needed 2 bytes, 1 left)".
std::string describe(const IoError& error);

IoError invalid_data(std::string message, std::optional<std::uint64_t> offset = std::nullopt);

// The error of work that needed more memory than the system gives: that work fails alone.
IoError out_of_memory();

}  // namespace norvik::io
