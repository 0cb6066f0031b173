#include <gtest/gtest.h>

#include <filesystem>

#include "norvik/animation/animation_file_type_vorn.hpp"
#include "vorn_test_support.hpp"

namespace norvik::animation {
namespace {

using namespace vorn::testing;
using vorn::VornFile;
using vorn::VornNode;
using vorn::VornNodeId;
using Type = vorn::VornPropertyType;
namespace fs = std::filesystem;

constexpr std::uint64_t root_hash = VornNode::root_hash;

// The animation node of `animation`'s tree, as read back from its encoded bytes.
struct Parsed {
  VornFile file;
  const VornNode& animation() const { return file.roots.at(0).children.at(0); }
};
Parsed parse(const Animation& animation) { return {reparse(animation_file_type_vorn::build_tree(animation))}; }

Curve curve(std::string name, CurveAttribute attribute, std::vector<Keyframe> keys,
            CurveMode mode = CurveMode::Absolute) {
  Curve result(std::move(name), attribute, mode);
  for (const Keyframe& key : keys) result.insert(key.frame, key.value);
  return result;
}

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
  EXPECT_EQ(encode(animation_file_type_vorn::build_tree(empty)), expected);
  const Parsed parsed = parse(Animation(24.0f, false));
  EXPECT_EQ(value<std::uint8_t>(parsed.animation(), "lo"), 0);
}

TEST(AnimationToVorn, HashesFollowCreationOrder) {
  Animation animation(30.0f, false);
  animation.curves.push_back(curve("hip", CurveAttribute::Translation, {{0, Vector3{1, 2, 3}}}));
  animation.mode_overrides.push_back({"hip", CurveMode::Additive, true, false, false});
  const Parsed parsed = parse(animation);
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

TEST(AnimationToVorn, EachComponentIsACurveNode) {
  Animation animation(30.0f, true);
  animation.curves.push_back(curve("hip", CurveAttribute::Translation,
                                   {{0, Vector3{1, 2, 3}}, {10, Vector3{4, 5, 6}}, {300, Vector3{7, 8, 9}}},
                                   CurveMode::Relative));
  animation.curves.push_back(curve("hip", CurveAttribute::Rotation,
                                   {{5, Quaternion{0.5f, -0.5f, 0.25f, 2}}, {1, Quaternion{0, 0, 0, 1}}},
                                   CurveMode::Additive));
  animation.curves.push_back(curve("hip", CurveAttribute::Scale, {{7, Vector3{1, 1.5f, 2}}}));
  animation.curves.push_back(curve("hat", CurveAttribute::Visibility,
                                   {{0, KeyframeBool{1}}, {3, KeyframeBool{0}}}));
  animation.curves.push_back(curve("smile", CurveAttribute::BlendShape, {{2, 0.25f}, {2, 1.0f}}));
  const Parsed parsed = parse(animation);
  const auto& nodes = parsed.animation().children;
  ASSERT_EQ(nodes.size(), 9u);

  struct Expected {
    const char* name;
    const char* mode;
    const char* component;
    std::vector<std::uint64_t> frames;
    Type frame_type;
  };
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
    EXPECT_EQ(property_names(node), (std::vector<std::string>{"nn", "m", "kp", "kb", "kv"})) << i;
    EXPECT_EQ(value<std::string>(node, "nn"), expected[i].name) << i;
    EXPECT_EQ(value<std::string>(node, "m"), expected[i].mode) << i;
    EXPECT_EQ(value<std::string>(node, "kp"), expected[i].component) << i;
    EXPECT_EQ(type_of(node, "kb"), expected[i].frame_type) << i;
    EXPECT_EQ(integers(node, "kb"), expected[i].frames) << i;
  }
  EXPECT_EQ(values<float>(nodes[0], "kv"), (std::vector<float>{1, 4, 7}));
  EXPECT_EQ(values<float>(nodes[1], "kv"), (std::vector<float>{2, 5, 8}));
  EXPECT_EQ(values<float>(nodes[2], "kv"), (std::vector<float>{3, 6, 9}));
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
  const Case cases[] = {{{}, Type::Byte},           {{255, 3}, Type::Byte},          {{256}, Type::Short},
                        {{0, 65535}, Type::Short},  {{65536, 1}, Type::Integer32}, {{0xFFFFFFFFu}, Type::Integer32}};
  Animation animation(30.0f, false);
  for (const Case& c : cases) {
    Curve& track = animation.curves.emplace_back("spine", CurveAttribute::Rotation, CurveMode::Absolute);
    for (std::uint32_t frame : c.frames) track.insert(frame, Quaternion{0, 0, 0, 1});
  }
  const Parsed parsed = parse(animation);
  ASSERT_EQ(parsed.animation().children.size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const VornNode& node = parsed.animation().children[i];
    EXPECT_EQ(type_of(node, "kb"), cases[i].type) << i;
    EXPECT_EQ(integers(node, "kb"), std::vector<std::uint64_t>(cases[i].frames.begin(), cases[i].frames.end()));
    EXPECT_EQ(values<Vector4>(node, "kv").size(), cases[i].frames.size());
  }
}

TEST(AnimationToVorn, CurvesThenNotificationsThenOverridesWhateverTheCurveOrder) {
  Animation animation(30.0f, false);
  animation.curves.push_back(curve("step", CurveAttribute::Notification, {{10, KeyframeNone{}}, {4, KeyframeNone{}}}));
  animation.curves.push_back(curve("hip", CurveAttribute::Rotation, {{1, Quaternion{0, 0, 0, 1}}}));
  animation.curves.push_back(curve("land", CurveAttribute::Notification, {{70000, KeyframeNone{}}}));
  animation.curves.push_back(curve("smile", CurveAttribute::BlendShape, {{1, 0.5f}}));
  animation.mode_overrides.push_back({"hip", CurveMode::Relative, true, false, false});
  animation.mode_overrides.push_back({"arm", CurveMode::Absolute, false, true, true});
  const Parsed parsed = parse(animation);
  const auto& nodes = parsed.animation().children;
  ASSERT_EQ(nodes.size(), 6u);
  const VornNodeId order[] = {VornNodeId::Curve, VornNodeId::Curve, VornNodeId::NotificationTrack,
                              VornNodeId::NotificationTrack, VornNodeId::CurveModeOverride,
                              VornNodeId::CurveModeOverride};
  for (std::size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(nodes[i].identifier, order[i]) << i;
    EXPECT_EQ(nodes[i].hash, root_hash + 2 + i) << i;
  }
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
  EXPECT_EQ(value<std::uint8_t>(nodes[4], "ot"), 1);
  EXPECT_EQ(value<std::uint8_t>(nodes[4], "or"), 0);
  EXPECT_EQ(value<std::uint8_t>(nodes[4], "os"), 0);
  EXPECT_EQ(value<std::string>(nodes[5], "m"), "absolute");
  EXPECT_EQ(value<std::uint8_t>(nodes[5], "ot"), 0);
  EXPECT_EQ(value<std::uint8_t>(nodes[5], "or"), 1);
  EXPECT_EQ(value<std::uint8_t>(nodes[5], "os"), 1);
}

TEST(AnimationToVorn, AKeyframeWithoutValueGivesAFrameButNoValue) {
  Animation animation(30.0f, false);
  animation.curves.push_back(curve("hip", CurveAttribute::Scale,
                                   {{1, Vector3{1, 2, 3}}, {2, KeyframeNone{}}, {3, Vector3{4, 5, 6}}}));
  const Parsed parsed = parse(animation);
  const VornNode& sy = parsed.animation().children.at(1);
  EXPECT_EQ(integers(sy, "kb"), (std::vector<std::uint64_t>{1, 2, 3}));
  EXPECT_EQ(values<float>(sy, "kv"), (std::vector<float>{2, 5}));
}

// Long curves: every frame and value arrives in order, also where the encoder's pieces end, and
// frame-only keyframes are skipped in "kv" wherever they fall.
TEST(AnimationToVorn, LongCurvesKeepEveryKeyInOrder) {
  Animation animation(30.0f, false);
  animation.curves.reserve(2);
  Curve& move = animation.curves.emplace_back("hip", CurveAttribute::Translation, CurveMode::Absolute);
  Curve& turn = animation.curves.emplace_back("hip", CurveAttribute::Rotation, CurveMode::Absolute);
  std::vector<std::uint64_t> frames;
  std::vector<float> ys;
  std::vector<Vector4> rotations;
  for (std::uint32_t k = 0; k < 40'000; ++k) {
    const float f = static_cast<float>(k);
    frames.push_back(k * 3);
    turn.insert(k * 3, Quaternion{f, 0, 0, 1});
    rotations.push_back({f, 0, 0, 1});
    if (k % 7 == 3) {
      move.insert(k * 3, KeyframeNone{});
    } else {
      move.insert(k * 3, Vector3{0, f, 0});
      ys.push_back(f);
    }
  }
  const Parsed parsed = parse(animation);
  const VornNode& ty = parsed.animation().children.at(1);
  EXPECT_EQ(type_of(ty, "kb"), Type::Integer32);
  EXPECT_EQ(integers(ty, "kb"), frames);
  EXPECT_EQ(values<float>(ty, "kv"), ys);
  const VornNode& rq = parsed.animation().children.at(3);
  EXPECT_EQ(values<Vector4>(rq, "kv"), rotations);
}

TEST(AnimationToVornDeathTest, AValueThatDoesNotMatchTheCurveIsAnInternalError) {
  Animation animation(30.0f, false);
  animation.curves.push_back(curve("hip", CurveAttribute::Visibility, {{1, Vector3{1, 2, 3}}}));
  EXPECT_EXIT((void)animation_file_type_vorn::build_tree(animation), ::testing::ExitedWithCode(101), "");
}

TEST(AnimationToVorn, WritesTheTreeBesideTheSource) {
  const fs::path dir = fs::temp_directory_path() / "norvik-animation-writer";
  fs::remove_all(dir);
  fs::create_directories(dir);
  Animation animation(60.0f, true);
  animation.curves.push_back(curve("hip", CurveAttribute::Translation, {{3, Vector3{1, 2, 3}}}));
  ASSERT_TRUE(animation_file_type_vorn::to_vorn(dir / "walk.pravex", animation));
  EXPECT_EQ(file_bytes(dir / "walk.vorn"), encode(animation_file_type_vorn::build_tree(animation)));
  EXPECT_FALSE(animation_file_type_vorn::to_vorn(dir / "missing" / "walk.pravex", animation));
  fs::remove_all(dir);
}

}  // namespace
}  // namespace norvik::animation
