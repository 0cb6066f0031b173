/*
 * Checks that scaling an animation multiplies the vectors of its translation curve and leaves
 * frame numbers, quaternions and the other curves as they were, and pins the index of each
 * keyframe alternative.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "norvik/animation/animation.hpp"

namespace norvik::animation {
namespace {

TEST(Animation, ScaleChangesTranslationValuesOnly) {
  Animation animation(30.0f, true);
  animation.curves.emplace_back("hip", CurveAttribute::Translation, CurveMode::Relative);
  animation.curves.emplace_back("hip", CurveAttribute::Scale, CurveMode::Absolute);
  animation.curves.emplace_back("hip", CurveAttribute::Rotation, CurveMode::Absolute);
  // Taken once all three curves are in, so that no later insertion can invalidate the references.
  Curve& translation = animation.curves[0];
  Curve& scale = animation.curves[1];
  Curve& rotation = animation.curves[2];
  translation.insert(10, Vector3{1, -2, 0.5f});
  translation.insert(3, Vector3{0, 0, 0});         // out of order: stays where it is
  translation.insert(10, Quaternion{1, 2, 3, 4});  // a stray alternative is left alone
  scale.insert(0, Vector3{1, 1, 1});
  rotation.insert(0, Quaternion{0, 0, 0, 1});

  animation.scale(2.0f);
  EXPECT_EQ(translation.keyframes[0], (Keyframe{10, Vector3{2, -4, 1}}));
  EXPECT_EQ(translation.keyframes[1].frame, 3u);
  EXPECT_EQ(translation.keyframes[2].value, KeyframeValue(Quaternion{1, 2, 3, 4}));
  EXPECT_EQ(scale.keyframes[0].value, KeyframeValue(Vector3{1, 1, 1}));
  EXPECT_EQ(rotation.keyframes[0].value, KeyframeValue(Quaternion{0, 0, 0, 1}));

  // Works on the result of the first call, so y goes in as -4. Floating-point == takes -0 for 0,
  // which is why the sign is tested apart.
  animation.scale(0.0f);
  const auto zero = std::get<Vector3>(translation.keyframes[0].value);
  EXPECT_TRUE(std::signbit(zero.y));  // -4 x 0 is -0
  EXPECT_EQ(zero, (Vector3{0, 0, 0}));
}

TEST(Animation, TagsFollowTheAlternativeOrder) {
  // The numbers are spelled out so that reordering the alternatives fails here.
  EXPECT_EQ(KeyframeValue(Vector3{}).index(), 0u);
  EXPECT_EQ(KeyframeValue(Quaternion{}).index(), 1u);
  EXPECT_EQ(KeyframeValue(KeyframeBool{1}).index(), 2u);
  EXPECT_EQ(KeyframeValue(1.0f).index(), 3u);
  EXPECT_EQ(KeyframeValue(KeyframeNone{}).index(), 4u);
}

}  // namespace
}  // namespace norvik::animation
