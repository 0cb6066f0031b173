// A Pravex file that the reader accepts, scaled by 1 and written as Vorn in memory (its keys
// read again from the input), gives a file that the Vorn reader accepts (every node length,
// count and string checked) and that encodes back to the same bytes; every curve, notification
// and override is there, and each curve node's frames and values are those of the keys the
// reader's runs describe in the input (frames in the width the largest one decides, one
// component of each value, translations scaled).
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "ambrel/pravex.hpp"
#include "fuzz_support.hpp"
#include "norvik/animation/animation_file_type_vorn.hpp"
#include "norvik/io/run.hpp"
#include "norvik/animation/animation_schema.hpp"
#include "norvik/vorn/vorn_reader.hpp"

namespace {

namespace schema = norvik::animation::schema;

using namespace norvik;
using namespace ambrel::fuzz;
using animation::CurveAttribute;
using vorn::VornNodeId;
using Bytes = std::vector<std::byte>;

// The components of a curve's values, and the bytes of each.
std::size_t components(CurveAttribute attribute) {
  return attribute == CurveAttribute::Translation || attribute == CurveAttribute::Scale ? 3 : 1;
}
std::size_t component_size(CurveAttribute attribute) {
  switch (attribute) {
    case CurveAttribute::Rotation: return 16;
    case CurveAttribute::Visibility: return 1;
    default: return 4;
  }
}

void check_curve_node(const vorn::VornNode& node, const animation::Curve& curve, std::size_t component,
                      const animation::Animation& animation, io::ByteSource& source) {
  NORVIK_CHECK(node.identifier == VornNodeId::Curve, "a curve's component is not a curve node");
  const Bytes keys = load(source, curve.keys);
  const vorn::VornPropertyType frame_type = vorn::index_type(curve.last_frame);
  NORVIK_CHECK(property(node, schema::curve::frames.name).type() == frame_type, "\"kb\" is not as wide as the largest frame says");
  const std::size_t size = component_size(curve.attribute);
  const std::size_t at = curve.value_offset + component * size;
  Bytes frames, values;
  for (std::size_t entry = 0; entry < keys.size(); entry += curve.keys.width) {
    append_unsigned(frames, unsigned_at(&keys[entry], curve.frame_width), vorn::value_size(frame_type));
    if (curve.attribute == CurveAttribute::Translation) {
      float value;
      std::memcpy(&value, &keys[entry + at], 4);
      for (const float factor : animation.translation_factors) value *= factor;
      const auto* bytes = reinterpret_cast<const std::byte*>(&value);
      values.insert(values.end(), bytes, bytes + 4);
    } else {
      values.insert(values.end(), &keys[entry + at], &keys[entry + at + size]);
    }
  }
  NORVIK_CHECK(std::ranges::equal(property(node, schema::curve::frames.name).payload(), frames),
               "a curve node's frames are not those of its keys");
  NORVIK_CHECK(std::ranges::equal(property(node, schema::curve::values).payload(), values),
               "a curve node's values are not those of its keys");
}

void check_tree(const vorn::VornFile& file, const animation::Animation& animation, io::ByteSource& source) {
  NORVIK_CHECK(file.roots.size() == 1 && file.roots[0].children.size() == 1,
               "the tree is not one root with one animation node");
  const auto& nodes = file.roots[0].children[0].children;
  std::size_t next = 0;
  for (const auto& curve : animation.curves) {
    if (curve.attribute == CurveAttribute::Notification) continue;
    for (std::size_t component = 0; component < components(curve.attribute); ++component) {
      NORVIK_CHECK(next < nodes.size(), "the written file lacks curve nodes");
      check_curve_node(nodes[next++], curve, component, animation, source);
    }
  }
  for (const auto& curve : animation.curves) {
    if (curve.attribute != CurveAttribute::Notification) continue;
    NORVIK_CHECK(next < nodes.size() && nodes[next].identifier == VornNodeId::NotificationTrack,
                 "the written file lacks notification nodes");
    Bytes frames;
    for (const std::uint32_t frame : curve.frames) append_unsigned(frames, frame, 4);
    NORVIK_CHECK(std::ranges::equal(property(nodes[next++], schema::notification::frames.name).payload(), frames),
                 "a notification node's frames are not the notification's");
  }
  for (std::size_t i = 0; i < animation.mode_overrides.size(); ++i) {
    NORVIK_CHECK(next < nodes.size() && nodes[next++].identifier == VornNodeId::CurveModeOverride,
                 "the written file lacks override nodes");
  }
  NORVIK_CHECK(next == nodes.size(), "the written file holds more nodes than the animation");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  io::MemorySource source(data, size);
  auto animation = pravex::read(source);
  if (!animation) return 0;
  animation->scale(1.0f);
  const Bytes encoded = encode(animation::animation_file_type_vorn::build_tree(*animation), &source);
  check_tree(read_back(encoded), *animation, source);
  return 0;
}
