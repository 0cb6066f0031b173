#pragma once
// What an animation's Vorn file holds: which node stands under which, the names of each node's
// properties and their types. The animation writer creates its properties from these entries,
// and every reader of animation files (ambrel-inspect, the fuzz targets) finds them by them.
// A mode's "m" holds its word (curve_mode_names, norvik/animation/animation.hpp).
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "norvik/vorn/schema_kinds.hpp"
#include "norvik/vorn/vorn_node.hpp"

namespace norvik::animation::schema {

using vorn::VornNodeId;
using vorn::VornPropertyType;
using vorn::schema::IndexList;
using vorn::schema::Property;

// The node an animation node of this identifier stands under; VornNodeId::Root for the
// animation node and for identifiers that are not an animation's.
constexpr VornNodeId parent_of(VornNodeId id) noexcept {
  switch (id) {
    case VornNodeId::Curve:
    case VornNodeId::NotificationTrack:
    case VornNodeId::CurveModeOverride: return VornNodeId::Animation;
    default: return VornNodeId::Root;
  }
}

// "anim": the animation. Its children: each "curv", then each "ntif", then each "CMOV".
namespace animation {
inline constexpr Property frame_rate{"fr", VornPropertyType::Float};
inline constexpr Property looping{"lo", VornPropertyType::Byte};  // 1 or 0
}  // namespace animation

// "curv", under "anim": one component of one curve.
namespace curve {
inline constexpr Property target{"nn", VornPropertyType::String};
inline constexpr Property mode{"m", VornPropertyType::String};  // one of curve_mode_names
inline constexpr Property component{"kp", VornPropertyType::String};
inline constexpr IndexList frames{"kb"};  // width by the largest frame
// "kv": one value per key, of the component's type.
inline constexpr std::string_view values = "kv";

// What a curve animates, and its components in order, each named in "kp".
enum class Channel : std::uint8_t { Translation, Rotation, Scale, Visibility, BlendShape };
struct Component {
  std::string_view name;
  Channel channel;
  std::uint8_t index;           // within its channel: x, y, z as 0, 1, 2
  VornPropertyType value_type;  // of "kv"
};
inline constexpr Component components[] = {
    {"tx", Channel::Translation, 0, VornPropertyType::Float},
    {"ty", Channel::Translation, 1, VornPropertyType::Float},
    {"tz", Channel::Translation, 2, VornPropertyType::Float},
    {"rq", Channel::Rotation, 0, VornPropertyType::Vector4},
    {"sx", Channel::Scale, 0, VornPropertyType::Float},
    {"sy", Channel::Scale, 1, VornPropertyType::Float},
    {"sz", Channel::Scale, 2, VornPropertyType::Float},
    {"vb", Channel::Visibility, 0, VornPropertyType::Byte},
    {"bs", Channel::BlendShape, 0, VornPropertyType::Float},
};
// The components of a channel, in order.
std::span<const Component> components_of(Channel channel) noexcept;
// The component named `name`, or nullptr.
const Component* find_component(std::string_view name) noexcept;
}  // namespace curve

// "ntif", under "anim": one notification and the frames it fires at.
namespace notification {
inline constexpr Property name{"n", VornPropertyType::String};
inline constexpr Property frames{"kb", VornPropertyType::Integer32};  // always 32-bit
}  // namespace notification

// "CMOV", under "anim": a curve-mode override of one bone.
namespace mode_override {
inline constexpr Property target{"nn", VornPropertyType::String};
inline constexpr Property mode{"m", VornPropertyType::String};  // one of curve_mode_names
inline constexpr Property translation{"ot", VornPropertyType::Byte};
inline constexpr Property rotation{"or", VornPropertyType::Byte};
inline constexpr Property scale{"os", VornPropertyType::Byte};
}  // namespace mode_override

}  // namespace norvik::animation::schema
