/*
 * Looks up curve components in the schema's table by channel or by name; components_of relies on a
 * channel's entries standing together: for Scale it returns sx, sy and sz, and stops at vb.
 */
#include "norvik/animation/animation_schema.hpp"

#include <algorithm>
#include <iterator>

namespace norvik::animation::schema::curve {

std::span<const Component> components_of(Channel channel) noexcept {
  const auto first = std::ranges::find(components, channel, &Component::channel);
  const auto end = std::find_if(first, std::end(components),
                                [channel](const Component& c) { return c.channel != channel; });
  return {first, end};
}

const Component* find_component(std::string_view name) noexcept {
  const auto found = std::ranges::find(components, name, &Component::name);
  return found == std::end(components) ? nullptr : &*found;
}

}  // namespace norvik::animation::schema::curve
