#include "norvik/animation/animation_file_type_vorn.hpp"

#include <span>
#include <string_view>

#include "norvik/platform/fatal.hpp"
#include "norvik/vorn/asset_output.hpp"

namespace norvik::animation::animation_file_type_vorn {
namespace {

using vorn::VornNode;
using vorn::VornNodeId;
using Type = vorn::VornPropertyType;

std::string_view mode_text(CurveMode mode) {
  switch (mode) {
    case CurveMode::Absolute: return "absolute";
    case CurveMode::Additive: return "additive";
    case CurveMode::Relative: return "relative";
  }
  platform::fatal("curve mode out of range");
}

// The curve nodes of one attribute: the component names ("kp") and the "kv" type.
struct Components {
  std::span<const std::string_view> names;
  Type value_type;
};

Components components(CurveAttribute attribute) {
  static constexpr std::string_view translation[] = {"tx", "ty", "tz"};
  static constexpr std::string_view rotation[] = {"rq"};
  static constexpr std::string_view scale[] = {"sx", "sy", "sz"};
  static constexpr std::string_view visibility[] = {"vb"};
  static constexpr std::string_view blend_shape[] = {"bs"};
  switch (attribute) {
    case CurveAttribute::Translation: return {translation, Type::Float};
    case CurveAttribute::Rotation: return {rotation, Type::Vector4};
    case CurveAttribute::Scale: return {scale, Type::Float};
    case CurveAttribute::Visibility: return {visibility, Type::Byte};
    case CurveAttribute::BlendShape: return {blend_shape, Type::Float};
    case CurveAttribute::Notification: return {{}, Type::Integer32};  // a notification node instead
  }
  platform::fatal("curve attribute out of range");
}

// The frame of every keyframe, as values of the property's integer type.
void append_frames(vorn::VornProperty& property, const std::vector<Keyframe>& keyframes) {
  vorn::with_index_width(property.type(), [&]<class T>(T) {
    auto out = property.append<T>(keyframes.size());
    for (const Keyframe& key : keyframes) out(static_cast<T>(key.frame));
  });
}

// One value per keyframe, chosen by the keyframe's own alternative; a None keyframe gives none.
// A value that does not match the property's type is an internal error (the reader fixes each
// curve's alternative by its attribute).
void append_values(vorn::VornProperty& property, const std::vector<Keyframe>& keyframes,
                   std::size_t component) {
  property.reserve(keyframes.size());
  for (const Keyframe& key : keyframes) {
    switch (key.value.index()) {
      case 0: {
        const Vector3& v = std::get<Vector3>(key.value);
        property.push(component == 0 ? v.x : component == 1 ? v.y : v.z);
        break;
      }
      case 1: {
        const Quaternion& q = std::get<Quaternion>(key.value);
        property.push(Vector4{q.x, q.y, q.z, q.w});
        break;
      }
      case 2: property.push(std::get<KeyframeBool>(key.value).value); break;
      case 3: property.push(std::get<float>(key.value)); break;
      default: break;  // None: the keyframe marks a frame only
    }
  }
}

void add_curve_nodes(VornNode& animation_node, const Curve& curve) {
  const Components parts = components(curve.attribute);
  std::uint32_t largest = 0;
  for (const Keyframe& key : curve.keyframes) largest = key.frame > largest ? key.frame : largest;
  for (std::size_t component = 0; component < parts.names.size(); ++component) {
    VornNode& node = animation_node.add_node(VornNodeId::Curve);
    node.create_property(Type::String, "nn").push(curve.name);
    node.create_property(Type::String, "m").push(mode_text(curve.mode));
    node.create_property(Type::String, "kp").push(parts.names[component]);
    append_frames(node.create_property(vorn::index_type(largest), "kb"), curve.keyframes);
    append_values(node.create_property(parts.value_type, "kv"), curve.keyframes, component);
  }
}

void add_notification_node(VornNode& animation_node, const Curve& curve) {
  VornNode& node = animation_node.add_node(VornNodeId::NotificationTrack);
  node.create_property(Type::String, "n").push(curve.name);
  // Always 32-bit, whatever the largest frame.
  append_frames(node.create_property(Type::Integer32, "kb"), curve.keyframes);
}

void add_override_node(VornNode& animation_node, const CurveModeOverride& override_entry) {
  VornNode& node = animation_node.add_node(VornNodeId::CurveModeOverride);
  node.create_property(Type::String, "nn").push(override_entry.name);
  node.create_property(Type::String, "m").push(mode_text(override_entry.mode));
  node.create_property(Type::Byte, "ot").push(std::uint8_t{override_entry.override_translation});
  node.create_property(Type::Byte, "or").push(std::uint8_t{override_entry.override_rotation});
  node.create_property(Type::Byte, "os").push(std::uint8_t{override_entry.override_scale});
}

}  // namespace

vorn::VornFile build_tree(const Animation& animation) {
  VornNode root = VornNode::root();
  VornNode& node = root.add_node(VornNodeId::Animation);
  node.create_property(Type::Float, "fr").push(animation.framerate);
  node.create_property(Type::Byte, "lo").push(std::uint8_t{animation.looping});

  // Curve nodes first, then notification nodes, then overrides, whatever the order of curves.
  for (const Curve& curve : animation.curves) {
    if (curve.attribute != CurveAttribute::Notification) add_curve_nodes(node, curve);
  }
  for (const Curve& curve : animation.curves) {
    if (curve.attribute == CurveAttribute::Notification) add_notification_node(node, curve);
  }
  for (const CurveModeOverride& override_entry : animation.mode_overrides) add_override_node(node, override_entry);

  vorn::VornFile file;
  file.push(std::move(root));
  return file;
}

io::IoStatus to_vorn(const std::filesystem::path& source, const Animation& animation) {
  return build_tree(animation).write(vorn::output_path(source));
}

}  // namespace norvik::animation::animation_file_type_vorn
