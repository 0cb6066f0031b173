#include "norvik/animation/animation_file_type_vorn.hpp"

#include <algorithm>
#include <array>
#include <iterator>
#include <optional>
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
// as the node is written (vorn::VornStreamWriter).
void add_frames(VornNode& node, const Curve& curve) {
  const io::Run frames_run = curve.keys.field(0, curve.frame_width);
  if (!curve.frames_known) {
    // Created at the widest type, which it counts as until it is settled.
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

// Every child of the animation node in file order, each made by `animation_node.detached` (which
// gives it the next hash) and handed over filled to `use(VornNode&&)`: the curve nodes, then the
// notification nodes, then the overrides, whatever the order of the curves. Stops at the first
// error `use` returns.
template <class Use>
io::IoStatus each_child(const Animation& animation, VornNode& animation_node, Use&& use) {
  for (const Curve& curve : animation.curves) {
    if (curve.attribute == CurveAttribute::Notification) continue;
    for (const schema::curve::Component& component : schema::curve::components_of(channel_of(curve.attribute))) {
      VornNode node = animation_node.detached(VornNodeId::Curve);
      schema::add(node, schema::curve::target).push(curve.name);
      schema::add(node, schema::curve::mode).push(mode_text(curve.mode));
      schema::add(node, schema::curve::component).push(component.name);
      add_frames(node, curve);
      add_values(node, curve, component, animation.translation_factors);
      if (auto status = use(std::move(node)); !status) return status;
    }
  }
  for (const Curve& curve : animation.curves) {
    if (curve.attribute != CurveAttribute::Notification) continue;
    VornNode node = animation_node.detached(VornNodeId::NotificationTrack);
    schema::add(node, schema::notification::name).push(curve.name);
    // Always 32-bit, whatever the largest frame.
    vorn::VornProperty& frames = schema::add(node, schema::notification::frames);
    frames.reserve(curve.frames.size());
    for (const std::uint32_t frame : curve.frames) frames.push(frame);
    if (auto status = use(std::move(node)); !status) return status;
  }
  for (const CurveModeOverride& override_entry : animation.mode_overrides) {
    VornNode node = animation_node.detached(VornNodeId::CurveModeOverride);
    schema::add(node, schema::mode_override::target).push(override_entry.name);
    schema::add(node, schema::mode_override::mode).push(mode_text(override_entry.mode));
    schema::add(node, schema::mode_override::translation).push(std::uint8_t{override_entry.override_translation});
    schema::add(node, schema::mode_override::rotation).push(std::uint8_t{override_entry.override_rotation});
    schema::add(node, schema::mode_override::scale).push(std::uint8_t{override_entry.override_scale});
    if (auto status = use(std::move(node)); !status) return status;
  }
  return {};
}

// The root and the animation node with its properties, its children left to each_child.
VornNode skeleton(const Animation& animation) {
  VornNode root = VornNode::root();
  VornNode& node = root.add_node(VornNodeId::Animation);
  schema::add(node, schema::animation::frame_rate).push(animation.framerate);
  schema::add(node, schema::animation::looping).push(std::uint8_t{animation.looping});
  return root;
}

}  // namespace

vorn::VornFile build_tree(const Animation& animation) {
  VornNode root = skeleton(animation);
  VornNode& node = root.children[0];
  (void)each_child(animation, node, [&](VornNode&& child) {
    node.children.emplace_back(std::move(child));
    return io::IoStatus{};
  });
  vorn::VornFile file;
  file.push(std::move(root));
  return file;
}

io::IoStatus encode_streamed(io::BufferedWriter& out, const Animation& animation, io::ByteSource& source,
                             io::RunBuffers& buffers) {
  VornNode root = skeleton(animation);
  VornNode& node = root.children[0];
  vorn::VornStreamWriter writer(out, source, buffers);
  io::IoStatus status = writer.start();
  if (status) status = writer.open(root);
  if (status) status = writer.open(node);
  if (status) status = each_child(animation, node, [&](VornNode&& child) { return writer.write(child); });
  if (status) status = writer.close();
  if (status) status = writer.close();
  if (status) status = writer.finish();
  return status;
}

namespace {

// The file's size at most and at least before any frame is found (each unread curve's frames
// count at four bytes, and at one), from nodes made and measured one at a time; and the whole
// tree, kept while it is no larger than one output buffer.
struct Measured {
  std::uint64_t most = 0, least = 0, children = 0;
  std::optional<vorn::VornFile> small_tree;
};
Measured measure_unread(const Animation& animation) {
  VornNode root = skeleton(animation);
  VornNode& node = root.children[0];
  Measured measured{root.encoded_size(), root.least_size(), 0, std::nullopt};
  bool keep = true;
  (void)each_child(animation, node, [&](VornNode&& child) {
    measured.most += child.encoded_size();
    measured.least += child.least_size();
    ++measured.children;
    if (keep) node.children.emplace_back(std::move(child));
    if (keep && measured.most > io::BufferedWriter::default_buffer_size) {
      keep = false;
      node.children = {};
    }
    return io::IoStatus{};
  });
  if (keep) {
    measured.small_tree.emplace();
    measured.small_tree->push(std::move(root));
  }
  return measured;
}

}  // namespace

io::IoStatus to_vorn(const std::filesystem::path& path, const Animation& animation,
                     io::ByteSource& source, unsigned helpers) {
  io::RunBuffers buffers;
  std::optional<vorn::VornFile> tree;
  const bool frames_unread = std::ranges::any_of(animation.curves, [](const Curve& c) { return !c.frames_known; });
  if (frames_unread) {
    Measured measured = measure_unread(animation);
    // A file that one buffer holds is written from its whole tree: it is small, and its headers
    // then need no writes of their own (placed, they took three system calls more for each file,
    // and making its nodes twice 5,000 small assets 5% longer).
    tree = std::move(measured.small_tree);
    if (!tree && measured.most <= vorn::largest_field && measured.children <= vorn::largest_field) {
      // Within the format's limits at the widest, so the file is written node by node, never held
      // whole (the large animation of bench/run: 2.6 MiB of tree no longer held), each curve's
      // frames found from the very pieces its nodes are written from: the source is read once
      // (that animation on one thread, medians of 21 alternating runs: 18.9-19.3 ms reading its
      // keys twice, 18.1-18.3 ms once). Room is set aside for the least the file can take.
      return io::write_file_replacing(vorn::output_path(path), [&](io::BufferedWriter& out) {
        return encode_streamed(out, animation, source, buffers);
      }, &source, vorn::file_header_bytes + measured.least, helpers);
    }
  }
  if (!tree) tree = build_tree(animation);
  // The frames found first (from pieces the encoder then finds in `buffers`), and the tree
  // measured, before the file is created, so an over-large tree leaves nothing behind.
  if (frames_unread) {
    if (auto status = tree->settle(source, buffers); !status) return status;
  }
  auto layout = tree->layout();
  if (!layout) return std::unexpected(std::move(layout.error()));
  return io::write_file_replacing(vorn::output_path(path), [&](io::BufferedWriter& out) {
    return tree->encode(out, *layout, &source, nullptr, &buffers);
  }, &source, layout->file_size, helpers);
}

}  // namespace norvik::animation::animation_file_type_vorn
