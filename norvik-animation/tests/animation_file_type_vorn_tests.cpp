/*
 * Checks the animation writer by building small animations, encoding them and reading the bytes
 * back as a node tree. The keys of a test's curves are appended to one byte buffer, and each curve
 * holds a run into it, so the buffer must be passed along whenever its animation is written. Most
 * expectations are about what a reader would see: node order, hashes, property types and values.
 * One test compares exact bytes, and the last one goes through a real output file.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "norvik/vorn/vorn_encode.hpp"
#include "norvik/animation/animation_file_type_vorn.hpp"
#include "vorn_test_support.hpp"
#include "scratch_folder.hpp"

namespace norvik::animation {
namespace {

using namespace vorn::testing;
using vorn::VornFile;
using vorn::VornNode;
using vorn::VornNodeId;
using Type = vorn::VornPropertyType;
namespace fs = std::filesystem;

// Expected hashes are given as offsets from this one: the animation node is 1 above it and its
// first child 2 above.
constexpr std::uint64_t root_hash = VornNode::root_hash;

// The bytes a test animation's keys lie in: each curve's keys are appended as a reader would
// find them in a file (a frame of `frame_width` bytes, then the value) and described by a run.
struct Keys {
  // Curves refer to this buffer by offset, so it may grow and move while further curves are added.
  std::vector<std::byte> bytes;

  // Copies V's bytes as they lie in memory, so V must be plain data without padding. The caller
  // picks a frame_width that holds its largest frame.
  template <class V>
  Curve curve(const char* name, CurveAttribute attribute,
              const std::vector<std::pair<std::uint32_t, V>>& keys,
              CurveMode mode = CurveMode::Absolute, std::uint32_t frame_width = 4) {
    Curve result(name, attribute, mode);
    const auto size = static_cast<std::uint32_t>(frame_width + sizeof(V));
    // The run starts at the buffer's present end, so it must be set before the keys are appended.
    // The entries follow each other without gaps: a two-byte frame and a Vector3 make 14 bytes
    // each.
    result.keys = {bytes.size(), keys.size(), size, size};
    result.frame_width = frame_width;
    result.value_offset = frame_width;
    for (std::size_t k = 0; k < keys.size(); ++k) {
      const auto& [frame, value] = keys[k];
      const auto* frame_bytes = reinterpret_cast<const std::byte*>(&frame);
      const auto* value_bytes = reinterpret_cast<const std::byte*>(&value);
      // Takes the first frame_width bytes of the integer, which are its low bytes on a
      // little-endian machine: frame 300 in two bytes is 2C 01.
      bytes.insert(bytes.end(), frame_bytes, frame_bytes + frame_width);
      bytes.insert(bytes.end(), value_bytes, value_bytes + sizeof(V));
      // The first key sets the minimum, because the field starts at 0 and would otherwise stay
      // there. The maximum can start from 0. Without keys both remain 0.
      result.first_frame = k == 0 ? frame : std::min(result.first_frame, frame);
      result.last_frame = std::max(result.last_frame, frame);
    }
    return result;
  }
  io::MemorySource source() const { return io::MemorySource(bytes.data(), bytes.size()); }
};

// The frames are held in the curve itself, so nothing goes into Keys. The first and last frame
// stay 0, which does no harm as the writer takes a notification's width from the schema.
Curve notification(const char* name, std::vector<std::uint32_t> frames) {
  Curve result(name, CurveAttribute::Notification, CurveMode::Absolute);
  result.frames = std::move(frames);
  return result;
}

// The file `animation` is written as, its keys read from `keys`.
io::IoResult<std::vector<std::byte>> written(const Animation& animation, const Keys& keys) {
  // The tree holds the keys only as runs, so the encoder needs the source too. A failure while
  // encoding comes back in the result, which one test below relies on.
  const VornFile tree = animation_file_type_vorn::build_tree(animation);
  io::MemorySource source = keys.source();
  return encoded([&](io::BufferedWriter& out) { return norvik::vorn::encode(tree, out, &source); });
}

// The animation node of `animation`'s file, as read back from its bytes.
struct Parsed {
  // animation() returns a reference into this file, so a test keeps the Parsed object in a
  // variable while it looks at nodes. at() throws if a node is absent.
  VornFile file;
  const VornNode& animation() const { return file.roots.at(0).children.at(0); }
};
// Without curves no keys are needed, hence the empty default.
Parsed parse(const Animation& animation, const Keys& keys = {}) {
  return {read_back(written(animation, keys))};
}

using V3 = std::vector<std::pair<std::uint32_t, Vector3>>;
using Q = std::vector<std::pair<std::uint32_t, Quaternion>>;

// The sizes nest: the file header takes 16 bytes and the root 73, which is its own 24 bytes plus
// the animation's 49; those are 24 bytes plus properties of 14 and 11. 16 + 73 gives 89.
TEST(AnimationToVorn, EmptyAnimationIsEightyNineBytes) {
  const auto expected = Bytes{}
                            .text("vorn").le<std::uint32_t>(1).le<std::uint32_t>(1).le<std::uint32_t>(0)
                            .text("root").le<std::uint32_t>(73).text("NRVKWINS")
                            .le<std::uint32_t>(0).le<std::uint32_t>(1)
                            .text("anim").le<std::uint32_t>(49).text("ORVKWINS")
                            .le<std::uint32_t>(2).le<std::uint32_t>(0)
                            // "fr": 14 bytes
                            .text("f").le<std::uint8_t>(0).le<std::uint16_t>(2).le<std::uint32_t>(1).text("fr")
                            .le(29.97f)
                            // "lo": 11 bytes
                            .text("b").le<std::uint8_t>(0).le<std::uint16_t>(2).le<std::uint32_t>(1).text("lo")
                            .le<std::uint8_t>(1)
                            .data;
  ASSERT_EQ(expected.size(), 89u);
  const Animation empty(29.97f, true);
  EXPECT_EQ(written(empty, {}).value(), expected);
  // The bytes above have looping set; this covers the other value.
  const Parsed parsed = parse(Animation(24.0f, false));
  EXPECT_EQ(value<std::uint8_t>(parsed.animation(), "lo"), 0);
}

// Hashes count up as nodes are created: the animation is root + 1, the three nodes of the
// translation curve are root + 2 to root + 4, and the override is root + 5.
TEST(AnimationToVorn, HashesFollowCreationOrder) {
  Animation animation(30.0f, false);
  Keys keys;
  animation.curves.push_back(keys.curve("hip", CurveAttribute::Translation, V3{{0, {1, 2, 3}}}));
  animation.mode_overrides.push_back({"hip", CurveMode::Additive, true, false, false});
  const Parsed parsed = parse(animation, keys);
  const VornNode& node = parsed.animation();
  EXPECT_EQ(node.hash, root_hash + 1);
  ASSERT_EQ(node.children.size(), 4u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(node.children[i].identifier, VornNodeId::Curve);
    EXPECT_EQ(node.children[i].hash, root_hash + 2 + i);
  }
  EXPECT_EQ(node.children[3].identifier, VornNodeId::CurveModeOverride);
  EXPECT_EQ(node.children[3].hash, root_hash + 5);
}

// Five curves become nine nodes: three for translation, one for rotation, three for scale, and one
// each for visibility and the blend shape.
TEST(AnimationToVorn, EachComponentIsACurveNode) {
  Animation animation(30.0f, true);
  Keys keys;
  // Frames of one, two and four bytes, as the source's frame width may be.
  animation.curves.push_back(keys.curve("hip", CurveAttribute::Translation,
                                        V3{{0, {1, 2, 3}}, {10, {4, 5, 6}}, {300, {7, 8, 9}}},
                                        CurveMode::Relative, 2));
  // Frame 5 comes before frame 1, so a writer that sorted the keys would fail here.
  animation.curves.push_back(keys.curve("hip", CurveAttribute::Rotation,
                                        Q{{5, {0.5f, -0.5f, 0.25f, 2}}, {1, {0, 0, 0, 1}}},
                                        CurveMode::Additive, 1));
  animation.curves.push_back(keys.curve("hip", CurveAttribute::Scale, V3{{7, {1, 1.5f, 2}}}));
  animation.curves.push_back(keys.curve("hat", CurveAttribute::Visibility,
                                        std::vector<std::pair<std::uint32_t, std::uint8_t>>{{0, 1}, {3, 0}}));
  // Two keys share frame 2, and both must survive with their own weights.
  animation.curves.push_back(keys.curve("smile", CurveAttribute::BlendShape,
                                        std::vector<std::pair<std::uint32_t, float>>{{2, 0.25f}, {2, 1.0f}}));
  const Parsed parsed = parse(animation, keys);
  const auto& nodes = parsed.animation().children;
  ASSERT_EQ(nodes.size(), 9u);

  struct Expected {
    const char* name;
    const char* mode;
    const char* component;
    std::vector<std::uint64_t> frames;
    Type frame_type;
  };
  // The written width comes from the largest frame, not from the source's width: 300 needs two
  // bytes, while the scale curve's four-byte frame 7 shrinks to one.
  const Expected expected[] = {
      {"hip", "relative", "tx", {0, 10, 300}, Type::Short}, {"hip", "relative", "ty", {0, 10, 300}, Type::Short},
      {"hip", "relative", "tz", {0, 10, 300}, Type::Short}, {"hip", "additive", "rq", {5, 1}, Type::Byte},
      {"hip", "absolute", "sx", {7}, Type::Byte},           {"hip", "absolute", "sy", {7}, Type::Byte},
      {"hip", "absolute", "sz", {7}, Type::Byte},           {"hat", "absolute", "vb", {0, 3}, Type::Byte},
      {"smile", "absolute", "bs", {2, 2}, Type::Byte},
  };
  for (std::size_t i = 0; i < 9; ++i) {
    const VornNode& node = nodes[i];
    EXPECT_EQ(node.identifier, VornNodeId::Curve);
    // The order of the properties is part of the expectation, not just their presence.
    EXPECT_EQ(property_names(node), (std::vector<std::string>{"nn", "m", "kp", "kb", "kv"})) << i;
    EXPECT_EQ(value<std::string>(node, "nn"), expected[i].name) << i;
    EXPECT_EQ(value<std::string>(node, "m"), expected[i].mode) << i;
    EXPECT_EQ(value<std::string>(node, "kp"), expected[i].component) << i;
    EXPECT_EQ(type_of(node, "kb"), expected[i].frame_type) << i;
    EXPECT_EQ(integers(node, "kb"), expected[i].frames) << i;
  }
  // Each node gathers one component over all keys: the first takes the x of (1, 2, 3), (4, 5, 6)
  // and (7, 8, 9), giving 1, 4, 7.
  EXPECT_EQ(values<float>(nodes[0], "kv"), (std::vector<float>{1, 4, 7}));
  EXPECT_EQ(values<float>(nodes[1], "kv"), (std::vector<float>{2, 5, 8}));
  EXPECT_EQ(values<float>(nodes[2], "kv"), (std::vector<float>{3, 6, 9}));
  // A rotation stays whole, as one four-float value per key, in the order x, y, z, w of the
  // source.
  EXPECT_EQ(values<Vector4>(nodes[3], "kv"),
            (std::vector<Vector4>{{0.5f, -0.5f, 0.25f, 2}, {0, 0, 0, 1}}));
  EXPECT_EQ(values<float>(nodes[4], "kv"), (std::vector<float>{1}));
  EXPECT_EQ(values<float>(nodes[5], "kv"), (std::vector<float>{1.5f}));
  EXPECT_EQ(values<float>(nodes[6], "kv"), (std::vector<float>{2}));
  EXPECT_EQ(values<std::uint8_t>(nodes[7], "kv"), (std::vector<std::uint8_t>{1, 0}));
  EXPECT_EQ(values<float>(nodes[8], "kv"), (std::vector<float>{0.25f, 1}));
}

TEST(AnimationToVorn, FrameWidthFollowsEachCurvesLargestFrame) {
  struct Case {
    std::vector<std::uint32_t> frames;
    Type type;
  };
  // The cases sit on both sides of each limit: 255 fits a byte and 256 does not, 65535 fits a
  // short and 65536 does not. A curve without keys has largest frame 0 and so uses bytes. In two
  // cases the largest frame comes first, so taking the last key's frame would be wrong.
  const Case cases[] = {{{}, Type::Byte},           {{255, 3}, Type::Byte},          {{256}, Type::Short},
                        {{0, 65535}, Type::Short},  {{65536, 1}, Type::Integer32}, {{0xFFFFFFFFu}, Type::Integer32}};
  Animation animation(30.0f, false);
  Keys keys;
  for (const Case& c : cases) {
    Q track;
    for (std::uint32_t frame : c.frames) track.push_back({frame, {0, 0, 0, 1}});
    animation.curves.push_back(keys.curve("spine", CurveAttribute::Rotation, track));
  }
  const Parsed parsed = parse(animation, keys);
  ASSERT_EQ(parsed.animation().children.size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const VornNode& node = parsed.animation().children[i];
    EXPECT_EQ(type_of(node, "kb"), cases[i].type) << i;
    EXPECT_EQ(integers(node, "kb"), std::vector<std::uint64_t>(cases[i].frames.begin(), cases[i].frames.end()));
    // One value per key, also for the curve without keys, whose node is still written.
    EXPECT_EQ(values<Vector4>(node, "kv").size(), cases[i].frames.size());
  }
}

// The input alternates notifications and curves. The output groups them by kind but keeps the
// order within a kind, and the hashes follow the written order, not the input's.
TEST(AnimationToVorn, CurvesThenNotificationsThenOverridesWhateverTheCurveOrder) {
  Animation animation(30.0f, false);
  Keys keys;
  animation.curves.push_back(notification("step", {10, 4}));
  animation.curves.push_back(keys.curve("hip", CurveAttribute::Rotation, Q{{1, {0, 0, 0, 1}}}));
  animation.curves.push_back(notification("land", {70000}));
  animation.curves.push_back(keys.curve("smile", CurveAttribute::BlendShape,
                                        std::vector<std::pair<std::uint32_t, float>>{{1, 0.5f}}));
  animation.mode_overrides.push_back({"hip", CurveMode::Relative, true, false, false});
  animation.mode_overrides.push_back({"arm", CurveMode::Absolute, false, true, true});
  const Parsed parsed = parse(animation, keys);
  const auto& nodes = parsed.animation().children;
  ASSERT_EQ(nodes.size(), 6u);
  const VornNodeId order[] = {VornNodeId::Curve, VornNodeId::Curve, VornNodeId::NotificationTrack,
                              VornNodeId::NotificationTrack, VornNodeId::CurveModeOverride,
                              VornNodeId::CurveModeOverride};
  for (std::size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(nodes[i].identifier, order[i]) << i;
    EXPECT_EQ(nodes[i].hash, root_hash + 2 + i) << i;
  }
  // Rotation was added before the blend shape, and stays before it.
  EXPECT_EQ(value<std::string>(nodes[0], "kp"), "rq");
  EXPECT_EQ(value<std::string>(nodes[1], "kp"), "bs");

  // Notification frames are always 32-bit.
  EXPECT_EQ(property_names(nodes[2]), (std::vector<std::string>{"n", "kb"}));
  EXPECT_EQ(value<std::string>(nodes[2], "n"), "step");
  EXPECT_EQ(values<std::uint32_t>(nodes[2], "kb"), (std::vector<std::uint32_t>{10, 4}));
  EXPECT_EQ(value<std::string>(nodes[3], "n"), "land");
  EXPECT_EQ(values<std::uint32_t>(nodes[3], "kb"), (std::vector<std::uint32_t>{70000}));

  EXPECT_EQ(property_names(nodes[4]), (std::vector<std::string>{"nn", "m", "ot", "or", "os"}));
  EXPECT_EQ(value<std::string>(nodes[4], "nn"), "hip");
  EXPECT_EQ(value<std::string>(nodes[4], "m"), "relative");
  // The two overrides have opposite flags, so a flag stuck at one value shows up in one of them.
  EXPECT_EQ(value<std::uint8_t>(nodes[4], "ot"), 1);
  EXPECT_EQ(value<std::uint8_t>(nodes[4], "or"), 0);
  EXPECT_EQ(value<std::uint8_t>(nodes[4], "os"), 0);
  EXPECT_EQ(value<std::string>(nodes[5], "m"), "absolute");
  EXPECT_EQ(value<std::uint8_t>(nodes[5], "ot"), 0);
  EXPECT_EQ(value<std::uint8_t>(nodes[5], "or"), 1);
  EXPECT_EQ(value<std::uint8_t>(nodes[5], "os"), 1);
}

// Long curves: every frame and value arrives in order, also where the pieces of a run end.
TEST(AnimationToVorn, LongCurvesKeepEveryKeyInOrder) {
  Animation animation(30.0f, false);
  Keys keys;
  V3 moves;
  Q turns;
  std::vector<std::uint64_t> frames;
  std::vector<float> ys;
  std::vector<Vector4> rotations;
  // Each key has a value of its own, so a lost, repeated or swapped key changes the result. Whole
  // numbers up to 39,999 are exact in a float, which allows comparison by equality.
  for (std::uint32_t k = 0; k < 40'000; ++k) {
    const float f = static_cast<float>(k);
    frames.push_back(k * 3);
    moves.push_back({k * 3, {0, f, 0}});
    ys.push_back(f);
    turns.push_back({k * 3, {f, 0, 0, 1}});
    rotations.push_back({f, 0, 0, 1});
  }
  animation.curves.push_back(keys.curve("hip", CurveAttribute::Translation, moves));
  animation.curves.push_back(keys.curve("hip", CurveAttribute::Rotation, turns));
  const Parsed parsed = parse(animation, keys);
  // Children 0 to 2 are the translation's x, y and z, and child 3 is the rotation. The y node
  // picks 4 bytes out of each 16-byte entry.
  const VornNode& ty = parsed.animation().children.at(1);
  // The largest frame is 39,999 * 3 = 119,997, too large for 16 bits.
  EXPECT_EQ(type_of(ty, "kb"), Type::Integer32);
  EXPECT_EQ(integers(ty, "kb"), frames);
  EXPECT_EQ(values<float>(ty, "kv"), ys);
  const VornNode& rq = parsed.animation().children.at(3);
  EXPECT_EQ(values<Vector4>(rq, "kv"), rotations);
}

// Scaling changes translation values only, as they are written, each factor in turn.
TEST(AnimationToVorn, ScaleChangesTranslationValuesOnly) {
  Animation animation(30.0f, true);
  Keys keys;
  animation.curves.push_back(keys.curve("hip", CurveAttribute::Translation, V3{{10, {1, -2, 0.5f}}, {3, {0, 0, 0}}},
                                        CurveMode::Relative));
  animation.curves.push_back(keys.curve("hip", CurveAttribute::Scale, V3{{0, {1, 1, 1}}}));
  animation.curves.push_back(keys.curve("hip", CurveAttribute::Rotation, Q{{0, {0, 0, 0, 1}}}));
  animation.scale(2.0f);
  Parsed parsed = parse(animation, keys);
  const auto& nodes = parsed.animation().children;
  EXPECT_EQ(integers(nodes[0], "kb"), (std::vector<std::uint64_t>{10, 3}));  // never sorted
  // The x values 1 and 0 are doubled to 2 and 0; below, y goes from -2 to -4. Nodes 3 and 6 belong
  // to the scale and rotation curves and keep their values.
  EXPECT_EQ(values<float>(nodes[0], "kv"), (std::vector<float>{2, 0}));
  EXPECT_EQ(values<float>(nodes[1], "kv"), (std::vector<float>{-4, 0}));
  EXPECT_EQ(values<float>(nodes[3], "kv"), (std::vector<float>{1}));
  EXPECT_EQ(values<Vector4>(nodes[6], "kv"), (std::vector<Vector4>{{0, 0, 0, 1}}));

  // Adds a second factor to the first instead of replacing it: y becomes -2 * 2 = -4, then -4 * 0.
  animation.scale(0.0f);
  // `nodes` refers into the tree replaced here, so it must not be used from this point on.
  parsed = parse(animation, keys);
  const auto zero = values<float>(parsed.animation().children[1], "kv");
  ASSERT_EQ(zero.size(), 2u);
  // Equality cannot tell -0 from 0, so the sign bit is tested.
  EXPECT_TRUE(std::signbit(zero[0]));  // -4 x 0 is -0
}

// A key whose frame is larger than any found when the source was read (another program wrote the
// file meanwhile) would not fit the width chosen: the animation fails.
TEST(AnimationToVorn, AFrameLargerThanWhenItWasReadFailsTheAnimation) {
  Animation animation(30.0f, false);
  Keys keys;
  animation.curves.push_back(keys.curve("hip", CurveAttribute::Rotation, Q{{1, {0, 0, 0, 1}}, {300, {0, 0, 0, 1}}}));
  // A largest frame of 1 selects one-byte frames, but the source still holds 300, whose low byte
  // alone would read as frame 44.
  animation.curves.back().last_frame = 1;  // as if the second key's frame had been 1 when read
  const auto bytes = written(animation, keys);
  ASSERT_FALSE(bytes);
  EXPECT_NE(bytes.error().message.find("changed"), std::string::npos) << bytes.error().message;
}

// To its output, small (its file in one buffer of output) and large (many buffers): the bytes
// the tree encodes to.
TEST(AnimationToVorn, WritesTheTreeToItsOutput) {
  const ambrel::testing::ScratchFolder dir("animation-writer");
  Keys keys;
  Animation small(60.0f, true);
  small.curves.push_back(keys.curve("hip", CurveAttribute::Translation, V3{{3, {1, 2, 3}}}));
  // The copied curve still points into the same buffer, so one Keys object serves both animations.
  Animation large = small;
  for (std::uint32_t k = 0; k < 30'000; ++k) {
    // k / 2 is never above k, so the largest frame is k and the frame width grows from one byte to
    // two as k passes 255.
    large.curves.push_back(keys.curve("arm", CurveAttribute::Rotation, Q{{k, {0, 0, 0, 1}}, {k / 2, {1, 0, 0, 0}}}));
    if (k % 1000 == 0) large.curves.push_back(keys.curve("leg", CurveAttribute::Translation, V3{{70'000 + k, {1, 2, 3}}}));
  }
  for (const Animation* animation : {&small, &large}) {
    SCOPED_TRACE(animation == &small ? "small" : "large");
    // The in-memory encoding is the reference; the file must match it byte for byte.
    const auto expected = written(*animation, keys).value();
    io::MemorySource source = keys.source();
    ASSERT_TRUE(animation_file_type_vorn::to_vorn(dir / "walk.vorn", *animation, source));
    EXPECT_EQ(file_bytes(dir / "walk.vorn"), expected);
    // The parent folder does not exist, so the write must fail rather than create it.
    EXPECT_FALSE(animation_file_type_vorn::to_vorn(dir / "missing" / "walk.vorn", *animation, source));
  }
  // Both animations went to the same name, so the large one replaced the small one, and neither
  // the replacement nor the failed writes left another entry in the folder.
  EXPECT_EQ(dir.names(), std::vector<std::string>{"walk.vorn"});
}

}  // namespace
}  // namespace norvik::animation
