/*
 * Builds I/O errors and turns them into text: context is added from the inside outwards, and
 * describe joins offset, context and message into one line.
 */
#include "norvik/io/io_error.hpp"

#include "norvik/platform/resources.hpp"

namespace norvik::io {

IoError& IoError::within(std::string_view outer) {
  if (context.empty()) {
    context = outer;
  } else {
    // The outer context goes in front, so "b" put within "a" reads "a, b", widest first.
    context.insert(0, std::string(outer) + ", ");
  }
  return *this;
}

std::string_view kind_name(IoErrorKind kind) noexcept {
  switch (kind) {
    case IoErrorKind::Os: return "system error";
    case IoErrorKind::EndOfData: return "end of data";
    case IoErrorKind::InvalidData: return "invalid data";
  }
  return "error";
}

std::string describe(const IoError& error) {
  std::string text;
  if (error.offset) text += "byte " + std::to_string(*error.offset) + ": ";
  if (!error.context.empty()) text += error.context + ": ";
  // An empty message falls back to the kind's name, so the text is never empty.
  text += error.message.empty() ? std::string(kind_name(error.kind)) : error.message;
  return text;
}

IoError invalid_data(std::string message, std::optional<std::uint64_t> offset) {
  return IoError{IoErrorKind::InvalidData, std::move(message), offset, {}, 0};
}

IoError out_of_memory() {
  return IoError{IoErrorKind::Os, "out of memory", std::nullopt, {}, platform::out_of_memory_code()};
}

}  // namespace norvik::io
