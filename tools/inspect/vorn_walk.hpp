#pragma once
// Walking a Vorn file for its report: the node tree is never held, so both renderers list it as
// it is walked, with the same identifiers and the same values.
#include <cstddef>
#include <span>
#include <string>
#include <vector>

#include "inspect.hpp"
#include "norvik/animation/animation_schema.hpp"
#include "norvik/io/load.hpp"
#include "norvik/model/model_schema.hpp"
#include "norvik/vorn/vorn_reader.hpp"

namespace ambrel::inspect {

// The identifier's four characters when they are all visible ASCII, otherwise its value in
// hexadecimal ("0x0000002A"); the two forms cannot be mistaken for one another.
std::string identifier_text(norvik::vorn::VornNodeId identifier);

// Whether the node at the end of `path` (the identifiers from its root down to it) is an `id`
// where the model's or the animation's schema puts one.
inline bool stands_where(std::span<const norvik::vorn::VornNodeId> path, norvik::vorn::VornNodeId id) {
  return norvik::vorn::schema::stands_where(path, id, [](norvik::vorn::VornNodeId node) {
    const auto model_parent = norvik::model::schema::parent_of(node);
    return model_parent != norvik::vorn::VornNodeId::Root ? model_parent : norvik::animation::schema::parent_of(node);
  });
}

// Walks the file again from a new source, handing each node and property to `visitor`. Fails
// when the file no longer reads as it did when it was listed.
norvik::io::IoStatus walk_again(const VornListing& file, norvik::vorn::VornVisitor& visitor);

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
    norvik::vorn::with_value_type(type, [&]<class T>(T) {
      for (std::size_t i = 0; i < n; ++i) visit(norvik::io::load_le<T>(piece.data() + i * size));
    });
    limit -= n;
  }
}

}  // namespace ambrel::inspect
