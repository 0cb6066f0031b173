#include "norvik/animation/animation_file_type_vorn.hpp"

#include <array>
#include <iterator>
#include <span>
#include <string>
#include <string_view>

#include "norvik/io/file_output.hpp"
#include "norvik/platform/fatal.hpp"
#include "norvik/vorn/asset_output.hpp"

namespace norvik::animation::animation_file_type_vorn {
namespace {

using vorn::VornNode;
using vorn::VornNodeId;
using Type = vorn::VornPropertyType;

// One text per mode, shared by every node that names it.
const text::SharedText& mode_text(CurveMode mode) {
  static const auto texts = [] {
    std::array<text::SharedText, std::size(curve_mode_names)> all;
    for (std::size_t i = 0; i < all.size(); ++i) all[i] = text::SharedText(curve_mode_names[i]);
    return all;
  }();
  const auto index = static_cast<std::size_t>(mode);
  NORVIK_CHECK(index < texts.size(), "curve mode out of range");
  return texts[index];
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

// The keys are not copied into the tree: "kb" and "kv" are runs of the source, read when the
// tree is encoded.

// The frame of every key, in the width its largest frame decides. A larger frame found then
// means the source changed since it was read.
void add_frames(VornNode& node, const Curve& curve) {
  vorn::VornProperty& frames = node.create_property(vorn::index_type(curve.last_frame), "kb");
  frames.set_run(io::RunValues::unsigned_integers(
      curve.keys.field(0, curve.frame_width),
      static_cast<std::uint32_t>(vorn::value_size(frames.type())), 0xFFFFFFFF, curve.last_frame));
}

// Component `component` of every key's value (a float of a vector, or the whole value).
void add_values(VornNode& node, const Curve& curve, Type type, std::size_t component,
                const std::vector<float>& translation_factors) {
  const auto width = static_cast<std::uint32_t>(vorn::value_size(type));
  const io::Run values =
      curve.keys.field(curve.value_offset + static_cast<std::uint32_t>(component) * width, width);
  node.create_property(type, "kv").set_run(curve.attribute == CurveAttribute::Translation
                                               ? io::RunValues::scaled(values, translation_factors)
                                               : io::RunValues::copied(values));
}

void add_curve_nodes(VornNode& animation_node, const Curve& curve,
                     const std::vector<float>& translation_factors) {
  const Components parts = components(curve.attribute);
  for (std::size_t component = 0; component < parts.names.size(); ++component) {
    VornNode& node = animation_node.add_node(VornNodeId::Curve);
    node.create_property(Type::String, "nn").push(curve.name);
    node.create_property(Type::String, "m").push(mode_text(curve.mode));
    node.create_property(Type::String, "kp").push(parts.names[component]);
    add_frames(node, curve);
    add_values(node, curve, parts.value_type, component, translation_factors);
  }
}

void add_notification_node(VornNode& animation_node, const Curve& curve) {
  VornNode& node = animation_node.add_node(VornNodeId::NotificationTrack);
  node.create_property(Type::String, "n").push(curve.name);
  // Always 32-bit, whatever the largest frame.
  vorn::VornProperty& frames = node.create_property(Type::Integer32, "kb");
  frames.reserve(curve.frames.size());
  for (const std::uint32_t frame : curve.frames) frames.push(frame);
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
    if (curve.attribute != CurveAttribute::Notification) {
      add_curve_nodes(node, curve, animation.translation_factors);
    }
  }
  for (const Curve& curve : animation.curves) {
    if (curve.attribute == CurveAttribute::Notification) add_notification_node(node, curve);
  }
  for (const CurveModeOverride& override_entry : animation.mode_overrides) add_override_node(node, override_entry);

  vorn::VornFile file;
  file.push(std::move(root));
  return file;
}

io::IoStatus to_vorn(const std::filesystem::path& path, const Animation& animation,
                     io::ByteSource& source) {
  const vorn::VornFile tree = build_tree(animation);
  // Checked before the file is created, so an over-large tree leaves nothing behind.
  if (auto status = tree.check_limits(); !status) return status;
  return io::write_file_replacing(vorn::output_path(path), [&](io::BufferedWriter& out) {
    return tree.encode(out, &source);
  });
}

}  // namespace norvik::animation::animation_file_type_vorn
