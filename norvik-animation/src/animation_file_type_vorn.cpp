#include "norvik/animation/animation_file_type_vorn.hpp"

#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "norvik/platform/fatal.hpp"
#include "norvik/vorn/asset_output.hpp"

namespace norvik::animation::animation_file_type_vorn {
namespace {

using vorn::VornNode;
using vorn::VornNodeId;
using Type = vorn::VornPropertyType;

// One text per mode, shared by every node that names it.
const text::SharedText& mode_text(CurveMode mode) {
  static const text::SharedText absolute("absolute"), additive("additive"), relative("relative");
  switch (mode) {
    case CurveMode::Absolute: return absolute;
    case CurveMode::Additive: return additive;
    case CurveMode::Relative: return relative;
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

// The keyframes are not copied into the tree: "kb" and "kv" encode them straight from the
// animation when the tree is written (the animation outlives the tree, see build_tree).

// The frame of every keyframe, as values of the property's integer type.
void view_frames(vorn::VornProperty& property, const std::vector<Keyframe>& keyframes) {
  const Keyframe* first = keyframes.data();
  const std::size_t count = keyframes.size();
  vorn::with_index_width(property.type(), [&]<class T>(T) {
    property.set_source<T>(count, [=](io::BufferedWriter& out) {
      const Keyframe* key = first;
      return vorn::write_values<T>(out, count, [&](T* values, std::size_t n) {
        for (std::size_t i = 0; i < n; ++i, ++key) values[i] = static_cast<T>(key->frame);
      });
    });
  });
}

constexpr std::size_t none_index = 4;

// The value type that a keyframe's alternative gives: Vector3 components and Float are floats.
Type value_type_of(std::size_t alternative) {
  switch (alternative) {
    case 0: return Type::Float;
    case 1: return Type::Vector4;
    case 2: return Type::Byte;
    default: return Type::Float;
  }
}

// `count` values of T, one per keyframe that is not None, each made by `value(keyframe)`.
template <class T, class Value>
void view_keyframe_values(vorn::VornProperty& property, const std::vector<Keyframe>& keyframes,
                          std::size_t count, Value value) {
  const Keyframe* first = keyframes.data();
  property.set_source<T>(count, [=](io::BufferedWriter& out) {
    const Keyframe* key = first;
    return vorn::write_values<T>(out, count, [&](T* values, std::size_t n) {
      for (std::size_t i = 0; i < n; ++key) {
        if (key->value.index() != none_index) values[i++] = value(*key);
      }
    });
  });
}

// What one pass over a curve's keyframes tells: the largest frame (0 without keyframes) and the
// number of values "kv" holds. A value that does not match the type of "kv" is an internal
// error (the reader fixes each curve's alternative by its attribute).
struct KeyframeSummary {
  std::uint32_t largest_frame = 0;
  std::size_t values = 0;
};

KeyframeSummary summarize(const Curve& curve, Type value_type) {
  KeyframeSummary summary;
  for (const Keyframe& key : curve.keyframes) {
    if (key.frame > summary.largest_frame) summary.largest_frame = key.frame;
    const std::size_t alternative = key.value.index();
    if (alternative == none_index) continue;
    if (value_type_of(alternative) != value_type) [[unlikely]] {
      platform::fatal("keyframe value of type \"" + vorn::type_text(value_type_of(alternative)) +
                      "\" in curve \"" + curve.name + "\", whose values are of type \"" +
                      vorn::type_text(value_type) + "\"");
    }
    ++summary.values;
  }
  return summary;
}

// One value per keyframe, chosen by the keyframe's own alternative (checked by summarize); a
// None keyframe gives none.
void view_values(vorn::VornProperty& property, const std::vector<Keyframe>& keyframes,
                 std::size_t component, std::size_t count) {
  switch (property.type()) {
    case Type::Float:
      view_keyframe_values<float>(property, keyframes, count, [component](const Keyframe& key) {
        if (const auto* v = std::get_if<Vector3>(&key.value)) {
          return component == 0 ? v->x : component == 1 ? v->y : v->z;
        }
        return *std::get_if<float>(&key.value);
      });
      return;
    case Type::Vector4:
      view_keyframe_values<Vector4>(property, keyframes, count, [](const Keyframe& key) {
        const Quaternion& q = *std::get_if<Quaternion>(&key.value);
        return Vector4{q.x, q.y, q.z, q.w};
      });
      return;
    case Type::Byte:
      view_keyframe_values<std::uint8_t>(property, keyframes, count, [](const Keyframe& key) {
        return std::get_if<KeyframeBool>(&key.value)->value;
      });
      return;
    default:
      platform::fatal("curve value type out of range");
  }
}

void add_curve_nodes(VornNode& animation_node, const Curve& curve) {
  const Components parts = components(curve.attribute);
  const KeyframeSummary summary = summarize(curve, parts.value_type);
  for (std::size_t component = 0; component < parts.names.size(); ++component) {
    VornNode& node = animation_node.add_node(VornNodeId::Curve);
    node.create_property(Type::String, "nn").push(curve.name);
    node.create_property(Type::String, "m").push(mode_text(curve.mode));
    node.create_property(Type::String, "kp").push(parts.names[component]);
    view_frames(node.create_property(vorn::index_type(summary.largest_frame), "kb"), curve.keyframes);
    view_values(node.create_property(parts.value_type, "kv"), curve.keyframes, component, summary.values);
  }
}

void add_notification_node(VornNode& animation_node, const Curve& curve) {
  VornNode& node = animation_node.add_node(VornNodeId::NotificationTrack);
  node.create_property(Type::String, "n").push(curve.name);
  // Always 32-bit, whatever the largest frame.
  view_frames(node.create_property(Type::Integer32, "kb"), curve.keyframes);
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
