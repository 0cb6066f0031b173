#pragma once
// The fixed parts of a Vorn file's layout, as the encoder writes them and the reader checks them.
#include <cstdint>

namespace norvik::vorn {

// The file's header, before its roots.
inline constexpr std::uint64_t file_header_bytes = 16;
// A node's 24-byte header as the file holds it (little-endian, read and written by copying).
struct EncodedNodeHeader {
  std::uint32_t identifier, length;
  std::uint64_t hash;
  std::uint32_t properties, children;
};
static_assert(sizeof(EncodedNodeHeader) == 24);
// A property's 8-byte header: its type, its name's length, its value count.
struct EncodedPropertyHeader {
  std::uint16_t type, name_length;
  std::uint32_t count;
};
static_assert(sizeof(EncodedPropertyHeader) == 8);
// The largest length or count the file stores (a node's length, its property and child counts,
// a property's value count, the root count): each is a 32-bit field.
inline constexpr std::uint64_t largest_field = 0xFFFFFFFF;

}  // namespace norvik::vorn
