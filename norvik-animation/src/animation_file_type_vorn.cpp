#include "norvik/animation/animation_file_type_vorn.hpp"

#include <array>
#include <iterator>
#include <span>
#include <string>
#include <string_view>

#include "norvik/io/file_output.hpp"
#include "norvik/platform/fatal.hpp"
#include "norvik/vorn/asset_output.hpp"
#include "norvik/vorn/vorn_schema.hpp"

namespace norvik::animation::animation_file_type_vorn {
namespace {

namespace schema = vorn::schema;
using vorn::VornNode;
using vorn::VornNodeId;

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

// The Vorn channel of a curve's attribute (a notification has none: it is a node of its own).
schema::curve::Channel channel_of(CurveAttribute attribute) {
  switch (attribute) {
    case CurveAttribute::Translation: return schema::curve::Channel::Translation;
    case CurveAttribute::Rotation: return schema::curve::Channel::Rotation;
    case CurveAttribute::Scale: return schema::curve::Channel::Scale;
    case CurveAttribute::Visibility: return schema::curve::Channel::Visibility;
    case CurveAttribute::BlendShape: return schema::curve::Channel::BlendShape;
    case CurveAttribute::Notification: break;
  }
  platform::fatal("no curve channel for this attribute");
}

// The keys are not copied into the tree: "kb" and "kv" are runs of the source, read when the
// tree is encoded.

// The frame of every key, in the width its largest frame decides. A larger frame found then
// means the source changed since it was read. Frames the reader did not go through are settled
// as the tree is written (VornFile::encode_settling).
void add_frames(VornNode& node, const Curve& curve) {
  const io::Run frames_run = curve.keys.field(0, curve.frame_width);
  if (!curve.frames_known) {
    schema::add(node, schema::curve::frames, 0xFFFFFFFF).set_run(io::RunValues::narrowest_unsigned(frames_run));
    return;
  }
  vorn::VornProperty& frames = schema::add(node, schema::curve::frames, curve.last_frame);
  frames.set_run(io::RunValues::unsigned_integers(
      frames_run,
      static_cast<std::uint32_t>(vorn::value_size(frames.type())), 0xFFFFFFFF, curve.last_frame));
}

// Component `component` of every key's value (a float of a vector, or the whole value).
void add_values(VornNode& node, const Curve& curve, const schema::curve::Component& component,
                const std::vector<float>& translation_factors) {
  const auto width = static_cast<std::uint32_t>(vorn::value_size(component.value_type));
  const io::Run values = curve.keys.field(curve.value_offset + component.index * width, width);
  node.create_property(component.value_type, schema::curve::values).set_run(curve.attribute == CurveAttribute::Translation
                                               ? io::RunValues::scaled(values, translation_factors)
                                               : io::RunValues::copied(values));
}

void add_curve_nodes(VornNode& animation_node, const Curve& curve,
                     const std::vector<float>& translation_factors) {
  for (const schema::curve::Component& component : schema::curve::components_of(channel_of(curve.attribute))) {
    VornNode& node = animation_node.add_node(VornNodeId::Curve);
    schema::add(node, schema::curve::target).push(curve.name);
    schema::add(node, schema::curve::mode).push(mode_text(curve.mode));
    schema::add(node, schema::curve::component).push(component.name);
    add_frames(node, curve);
    add_values(node, curve, component, translation_factors);
  }
}

void add_notification_node(VornNode& animation_node, const Curve& curve) {
  VornNode& node = animation_node.add_node(VornNodeId::NotificationTrack);
  schema::add(node, schema::notification::name).push(curve.name);
  // Always 32-bit, whatever the largest frame.
  vorn::VornProperty& frames = schema::add(node, schema::notification::frames);
  frames.reserve(curve.frames.size());
  for (const std::uint32_t frame : curve.frames) frames.push(frame);
}

void add_override_node(VornNode& animation_node, const CurveModeOverride& override_entry) {
  VornNode& node = animation_node.add_node(VornNodeId::CurveModeOverride);
  schema::add(node, schema::mode_override::target).push(override_entry.name);
  schema::add(node, schema::mode_override::mode).push(mode_text(override_entry.mode));
  schema::add(node, schema::mode_override::translation).push(std::uint8_t{override_entry.override_translation});
  schema::add(node, schema::mode_override::rotation).push(std::uint8_t{override_entry.override_rotation});
  schema::add(node, schema::mode_override::scale).push(std::uint8_t{override_entry.override_scale});
}

}  // namespace

vorn::VornFile build_tree(const Animation& animation) {
  VornNode root = VornNode::root();
  VornNode& node = root.add_node(VornNodeId::Animation);
  schema::add(node, schema::animation::frame_rate).push(animation.framerate);
  schema::add(node, schema::animation::looping).push(std::uint8_t{animation.looping});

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
                     io::ByteSource& source, unsigned helpers) {
  vorn::VornFile tree = build_tree(animation);
  // Measured before the file is created, so an over-large tree leaves nothing behind. Frames not
  // yet gone through count at their widest here.
  auto layout = tree.layout();
  io::RunBuffers buffers;
  if (layout && layout->least_file_size != layout->file_size) {
    // Within the limits at the widest: each curve's frames are found from the very pieces its
    // node is written from, and the source is read once (bench/run's large animation on one
    // thread, medians of 21 alternating runs: 18.9-19.3 ms reading its keys twice, 18.1-18.3 ms
    // once). Room is set aside for the least the file can take.
    return io::write_file_replacing(vorn::output_path(path), [&](io::BufferedWriter& out) {
      return tree.encode_settling(out, source, buffers);
    }, &source, layout->least_file_size, helpers);
  }
  if (!layout) {
    // Only the exact widths can tell whether the file fits: found before anything is written.
    if (auto status = tree.settle(source, buffers); !status) return status;
    layout = tree.layout();
    if (!layout) return std::unexpected(std::move(layout.error()));
  }
  return io::write_file_replacing(vorn::output_path(path), [&](io::BufferedWriter& out) {
    return tree.encode(out, *layout, &source);
  }, &source, layout->file_size, helpers);
}

}  // namespace norvik::animation::animation_file_type_vorn
