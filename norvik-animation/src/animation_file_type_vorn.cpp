#include "norvik/animation/animation_file_type_vorn.hpp"

#include <algorithm>
#include <array>
#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "norvik/animation/animation_schema.hpp"
#include "norvik/io/file_output.hpp"
#include "norvik/platform/fatal.hpp"
#include "norvik/vorn/vorn_encode.hpp"

namespace norvik::animation::animation_file_type_vorn {
namespace {

using vorn::schema::add;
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

// One text per component name, shared by every curve node that names it.
const text::SharedText& component_text(const schema::curve::Component& component) {
  static const auto texts = [] {
    std::array<text::SharedText, std::size(schema::curve::components)> all;
    for (std::size_t i = 0; i < all.size(); ++i) all[i] = text::SharedText(schema::curve::components[i].name);
    return all;
  }();
  return texts[static_cast<std::size_t>(&component - schema::curve::components)];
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
// means the source changed since it was read.
void add_frames(VornNode& node, const Curve& curve) {
  const io::Run frames_run = curve.keys.field(0, curve.frame_width);
  vorn::VornProperty& frames = add(node, schema::curve::frames, curve.last_frame);
  frames.set_run(io::RunValues::unsigned_integers(
      frames_run,
      static_cast<std::uint32_t>(vorn::value_size(frames.type())), 0xFFFFFFFF, curve.last_frame));
}

// Component `component` of every key's value (a float of a vector, or the whole value).
void add_values(VornNode& node, const Curve& curve, const schema::curve::Component& component,
                std::span<const float> translation_factors) {
  const auto width = static_cast<std::uint32_t>(vorn::value_size(component.value_type));
  const io::Run values = curve.keys.field(curve.value_offset + component.index * width, width);
  node.create_property(component.value_type, schema::curve::values).set_run(curve.attribute == CurveAttribute::Translation
                                               ? io::RunValues::scaled(values, translation_factors)
                                               : io::RunValues::copied(values));
}

}  // namespace

vorn::VornFile build_tree(const Animation& animation, std::pmr::memory_resource* arena) {
  vorn::VornFile file(arena);
  VornNode& root = file.roots.emplace_back(VornNode::root(arena));
  VornNode& node = root.add_node(VornNodeId::Animation);
  add(node, schema::animation::frame_rate).push(animation.framerate);
  add(node, schema::animation::looping).push(std::uint8_t{animation.looping});
  // The curve nodes, then the notification nodes, then the overrides, whatever the order of the
  // curves.
  for (const Curve& curve : animation.curves) {
    if (curve.attribute == CurveAttribute::Notification) continue;
    for (const schema::curve::Component& component : schema::curve::components_of(channel_of(curve.attribute))) {
      VornNode& child = node.add_node(VornNodeId::Curve);
      add(child, schema::curve::target).push(curve.name);
      add(child, schema::curve::mode).push(mode_text(curve.mode));
      add(child, schema::curve::component).push(component_text(component));
      add_frames(child, curve);
      add_values(child, curve, component, animation.translation_factors);
    }
  }
  for (const Curve& curve : animation.curves) {
    if (curve.attribute != CurveAttribute::Notification) continue;
    VornNode& child = node.add_node(VornNodeId::NotificationTrack);
    add(child, schema::notification::name).push(curve.name);
    // Always 32-bit, whatever the largest frame.
    vorn::VornProperty& frames = add(child, schema::notification::frames);
    frames.reserve(curve.frames.size());
    for (const std::uint32_t frame : curve.frames) frames.push(frame);
  }
  for (const CurveModeOverride& override_entry : animation.mode_overrides) {
    VornNode& child = node.add_node(VornNodeId::CurveModeOverride);
    add(child, schema::mode_override::target).push(override_entry.name);
    add(child, schema::mode_override::mode).push(mode_text(override_entry.mode));
    add(child, schema::mode_override::translation).push(std::uint8_t{override_entry.override_translation});
    add(child, schema::mode_override::rotation).push(std::uint8_t{override_entry.override_rotation});
    add(child, schema::mode_override::scale).push(std::uint8_t{override_entry.override_scale});
  }
  return file;
}

io::IoResult<io::Written> to_vorn(const std::filesystem::path& output, const Animation& animation,
                                  io::ByteSource& source, const io::WriteOptions& options) {
  // One arena for the whole tree: its nodes and small values come from a few blocks, given back
  // at once.
  std::pmr::monotonic_buffer_resource arena(std::size_t{64} << 10);
  const vorn::VornFile tree = build_tree(animation, &arena);
  io::WriteOptions write = options;
  write.source = &source;
  return vorn::write_file(output, tree, write,
                          [&](io::BufferedWriter& out, const vorn::VornLayout& layout) {
                            io::RunBuffers buffers;
                            return vorn::encode(tree, layout, out, &source, buffers);
                          });
}

}  // namespace norvik::animation::animation_file_type_vorn
