#pragma once
// The in-memory animation: keyed curves of named targets and per-bone curve-mode overrides.
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "norvik/text/shared_text.hpp"
#include "norvik/vorn/vectors.hpp"

namespace norvik::animation {

struct KeyframeBool {
  std::uint8_t value = 0;
  friend bool operator==(const KeyframeBool&, const KeyframeBool&) = default;
};
struct KeyframeNone {
  friend bool operator==(const KeyframeNone&, const KeyframeNone&) = default;
};

// The alternative's index is its tag: 0 Vector3, 1 Quaternion, 2 Bool, 3 Float, 4 None.
using KeyframeValue = std::variant<Vector3, Quaternion, KeyframeBool, float, KeyframeNone>;

enum class CurveAttribute : std::uint8_t {
  Translation = 0,   // Vector3 values
  Rotation = 1,      // Quaternion values
  Scale = 2,         // Vector3 values
  Visibility = 3,    // Bool values
  Notification = 4,  // None values: the frames at which the notification fires
  BlendShape = 5,    // Float values: the weight of the blend shape named by the curve
};

enum class CurveMode : std::uint8_t { Absolute = 0, Additive = 1, Relative = 2 };

struct Keyframe {
  std::uint32_t frame = 0;
  KeyframeValue value;
  friend bool operator==(const Keyframe&, const Keyframe&) = default;
};

struct Curve {
  Curve(text::SharedText target, CurveAttribute what, CurveMode how)
      : name(std::move(target)), attribute(what), mode(how) {}

  // Appends a keyframe: no sorting, no merging, no check of the value's alternative.
  void insert(std::uint32_t frame, KeyframeValue value) { keyframes.push_back({frame, value}); }

  text::SharedText name;  // shared with the bone's other curves and overrides
  CurveAttribute attribute;
  CurveMode mode;
  std::vector<Keyframe> keyframes;
};

struct CurveModeOverride {
  text::SharedText name;  // the bone it applies to
  CurveMode mode = CurveMode::Absolute;
  bool override_translation = false;
  bool override_rotation = false;
  bool override_scale = false;
};

struct Animation {
  Animation(float frames_per_second, bool loops) : framerate(frames_per_second), looping(loops) {}

  // Multiplies the Vector3 values of translation curves by `factor` in single precision.
  void scale(float factor);

  float framerate;
  bool looping;
  std::vector<Curve> curves;
  std::vector<CurveModeOverride> mode_overrides;
};

}  // namespace norvik::animation
