#pragma once
// The kinds of property a writer's schema is made of (a property of one type, a list of indices
// in the width its largest value decides, a property per number), how a writer creates them on a
// node and how a reader recognises them. The schemas themselves are the writers' own
// (norvik/model/model_schema.hpp, norvik/animation/animation_schema.hpp).
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "norvik/vorn/vorn_node.hpp"

namespace norvik::vorn::schema {

// A property of one type.
struct Property {
  std::string_view name;
  VornPropertyType type;
};

// A list of unsigned integers in the width that holds a count or a largest value the writer
// knows (index_type).
struct IndexList {
  std::string_view name;
};

// One property per number: the prefix, then the number in decimal ("u1", "extra2").
struct Numbered {
  std::string_view prefix;
  VornPropertyType type;
  std::string name(std::size_t number) const {
    std::string text(prefix);
    text += std::to_string(number);
    return text;
  }
};

// Whether a property named `name` of type `type`, as a reader meets it, is this one.
constexpr bool is(const Property& p, std::string_view name, VornPropertyType type) noexcept {
  return name == p.name && type == p.type;
}
constexpr bool is(const IndexList& p, std::string_view name, VornPropertyType type) noexcept {
  return name == p.name && is_index_type(type);
}

// Creating them on a node.
inline VornProperty& add(VornNode& node, const Property& p) { return node.create_property(p.type, p.name); }
inline VornProperty& add(VornNode& node, const IndexList& p, std::uint64_t largest) {
  return node.create_property(index_type(largest), p.name);
}
inline VornProperty& add(VornNode& node, const Numbered& p, std::size_t number) {
  return node.create_property(p.type, p.name(number));
}

// Whether the node at the end of `path` (the identifiers from its root down to it) is an `id`
// where a schema puts one: under the parents that `parent_of` gives (VornNodeId::Root for a node
// under a root, and for every identifier it does not know), at their depth. The root's own
// identifier is not looked at.
template <class ParentOf>
constexpr bool stands_where(std::span<const VornNodeId> path, VornNodeId id, ParentOf&& parent_of) noexcept {
  std::size_t depth = 0;
  for (VornNodeId up = id; up != VornNodeId::Root; up = parent_of(up)) ++depth;
  if (path.size() != depth + 1) return false;
  for (std::size_t i = path.size() - 1; i > 0; --i, id = parent_of(id)) {
    if (path[i] != id) return false;
  }
  return true;
}

}  // namespace norvik::vorn::schema
