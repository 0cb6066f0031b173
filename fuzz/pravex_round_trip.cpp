// A Pravex file that the reader accepts, scaled by 1 and turned into a Vorn tree, encodes in
// memory to a file that the Vorn reader accepts (every node length, count and string checked)
// and that encodes back to the same bytes; every curve, notification and override is there.
#include <algorithm>
#include <string>

#include "ambrel/pravex.hpp"
#include "fuzz_support.hpp"
#include "norvik/animation/animation_file_type_vorn.hpp"
#include "norvik/vorn/vorn_reader.hpp"

namespace {

using namespace norvik;
using animation::CurveAttribute;

// Nodes the writer makes for the animation, by identifier: a curve node per component of each
// keyed curve (translation and scale three, the others one), a notification node per
// notification curve, an override node per override.
struct Counts {
  std::size_t curves = 0, notifications = 0, overrides = 0;
  friend bool operator==(const Counts&, const Counts&) = default;
};

Counts expected(const animation::Animation& animation) {
  Counts counts;
  for (const auto& curve : animation.curves) {
    if (curve.attribute == CurveAttribute::Notification) {
      ++counts.notifications;
    } else {
      const bool per_axis = curve.attribute == CurveAttribute::Translation ||
                            curve.attribute == CurveAttribute::Scale;
      counts.curves += per_axis ? 3 : 1;
    }
  }
  counts.overrides = animation.mode_overrides.size();
  return counts;
}

const vorn::VornProperty* find(const vorn::VornNode& node, std::string_view name) {
  for (const auto& property : node.properties) {
    if (property.name() == name) return &property;
  }
  return nullptr;
}

// Counts the nodes under the animation node, and checks that each curve node has as many
// values as frames.
Counts found(const vorn::VornFile& file) {
  NORVIK_CHECK(file.roots.size() == 1 && file.roots[0].children.size() == 1,
               "the tree is not one root with one animation node");
  Counts counts;
  for (const auto& node : file.roots[0].children[0].children) {
    switch (node.identifier) {
      case vorn::VornNodeId::Curve: {
        ++counts.curves;
        const auto* frames = find(node, "kb");
        const auto* values = find(node, "kv");
        NORVIK_CHECK(frames && values && frames->count() == values->count() && frames->count() != 0,
                     "a curve node's frames and values differ in number");
        break;
      }
      case vorn::VornNodeId::NotificationTrack: ++counts.notifications; break;
      case vorn::VornNodeId::CurveModeOverride: ++counts.overrides; break;
      default: platform::fatal("an unexpected node under the animation node");
    }
  }
  return counts;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  io::MemorySource source(data, size);
  auto animation = pravex::read(source);
  if (!animation) return 0;
  animation->scale(1.0f);
  const auto encoded = ambrel::fuzz::encode(animation::animation_file_type_vorn::build_tree(*animation));
  const auto back = vorn::read_memory(encoded);
  if (!back) platform::fatal("the Vorn reader refused the written file: " + io::describe(back.error()));
  NORVIK_CHECK(std::ranges::equal(ambrel::fuzz::encode(*back), encoded),
               "the written file read back does not encode to the same bytes");
  NORVIK_CHECK(found(*back) == expected(*animation), "the written file lacks nodes of the animation");
  return 0;
}
