#pragma once
// Walking a Vorn file for its report: the node tree is never held, so both renderers list it as
// it is walked, with the same identifiers and the same values.
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "inspect.hpp"
#include "norvik/vorn/vorn_reader.hpp"

namespace ambrel::inspect {

// The identifier's four characters when they are all visible ASCII, otherwise its value in
// hexadecimal ("0x0000002A"); the two forms cannot be mistaken for one another.
std::string identifier_text(norvik::vorn::VornNodeId identifier);

// Walks the file again from a new source, handing each node and property to `visitor`. Fails
// when the file no longer reads as it did when it was listed.
norvik::io::IoStatus walk_again(const VornListing& file, norvik::vorn::VornVisitor& visitor);

template <class T>
T load_value(const std::byte* bytes) {
  T value;
  std::memcpy(&value, bytes, sizeof value);
  return value;
}

// Bytes of fixed-size values read at a time.
constexpr std::size_t piece_bytes = 64 * 1024;

// Reads the next `limit` values of a property in order, handing each to `visit` as its own C++
// type (integers unsigned, as stored; strings as views). Stops early only when a value cannot be
// read; the walk then ends with that error.
template <class Visit>
void for_each_value(norvik::vorn::VornValueReader& values, std::size_t limit,
                    std::vector<std::byte>& piece, Visit&& visit) {
  using norvik::vorn::VornPropertyType;
  const VornPropertyType type = values.type();
  if (type == VornPropertyType::String) {
    for (std::size_t i = 0; i < limit; ++i) {
      const auto text = values.next_string();
      if (!text) return;
      visit(*text);
    }
    return;
  }
  const std::size_t size = norvik::vorn::value_size(type);
  piece.resize(piece_bytes);
  while (limit != 0) {
    const std::size_t n = std::min(limit, piece_bytes / size);
    if (!values.read(piece.data(), n)) return;
    for (std::size_t i = 0; i < n; ++i) {
      const std::byte* at = piece.data() + i * size;
      switch (type) {
        case VornPropertyType::Byte: visit(load_value<std::uint8_t>(at)); break;
        case VornPropertyType::Short: visit(load_value<std::uint16_t>(at)); break;
        case VornPropertyType::Integer32: visit(load_value<std::uint32_t>(at)); break;
        case VornPropertyType::Integer64: visit(load_value<std::uint64_t>(at)); break;
        case VornPropertyType::Float: visit(load_value<float>(at)); break;
        case VornPropertyType::Double: visit(load_value<double>(at)); break;
        case VornPropertyType::Vector2: visit(load_value<norvik::Vector2>(at)); break;
        case VornPropertyType::Vector3: visit(load_value<norvik::Vector3>(at)); break;
        case VornPropertyType::Vector4: visit(load_value<norvik::Vector4>(at)); break;
        case VornPropertyType::String: break;
      }
    }
    limit -= n;
  }
}

}  // namespace ambrel::inspect
