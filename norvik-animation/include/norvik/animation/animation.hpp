#pragma once
// The animation: keyed curves of named targets and per-bone curve-mode overrides. A curve's keys
// stay in the source file, described by where they lie (io::Run), and are read in pieces when
// they are written; notification frames, which the source scatters, are held.
#include <cstdint>
#include <string_view>
#include <vector>

#include "norvik/io/run.hpp"
#include "norvik/text/shared_text.hpp"
#include "norvik/vorn/vectors.hpp"

namespace norvik::animation {

enum class CurveAttribute : std::uint8_t {
  Translation = 0,   // a key's value: x, y, z (3 × f32)
  Rotation = 1,      // a quaternion x, y, z, w in the source's order (4 × f32)
  Scale = 2,         // x, y, z (3 × f32)
  Visibility = 3,    // one byte
  Notification = 4,  // no values: the frames at which the notification fires
  BlendShape = 5,    // the weight (f32) of the blend shape named by the curve
};

enum class CurveMode : std::uint8_t { Absolute = 0, Additive = 1, Relative = 2 };

// The words for each attribute and each mode, in the order of their enumerations: reports show
// them; a mode's word is what a Vorn file holds as its "m".
inline constexpr std::string_view curve_attribute_names[] = {
    "translation", "rotation", "scale", "visibility", "notification", "blend shape"};
inline constexpr std::string_view curve_mode_names[] = {"absolute", "additive", "relative"};
// The word of a value; one outside its enumeration is an internal error.
std::string_view name_of(CurveAttribute attribute);
std::string_view name_of(CurveMode mode);

struct Curve {
  Curve(text::SharedText target, CurveAttribute what, CurveMode how)
      : name(std::move(target)), attribute(what), mode(how) {}

  // The keyframes, in source order (never sorted; two may share a frame).
  std::uint64_t key_count() const noexcept {
    return attribute == CurveAttribute::Notification ? frames.size() : keys.count;
  }

  text::SharedText name;  // shared with the bone's other curves and overrides
  CurveAttribute attribute;
  CurveMode mode;
  // Every curve but a notification: one entry per keyframe in the source, its frame (an unsigned
  // integer of frame_width bytes) at the entry's start and its value at value_offset.
  io::Run keys;
  std::uint32_t frame_width = 4;
  std::uint32_t value_offset = 4;
  // A notification: its frames.
  std::vector<std::uint32_t> frames;
  // The smallest and the largest frame of the keyframes (both 0 without any).
  std::uint32_t first_frame = 0;
  std::uint32_t last_frame = 0;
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

  // Multiplies the values of translation curves by `factor` in single precision, as they are
  // written.
  void scale(float factor) { translation_factors.push_back(factor); }

  float framerate;
  bool looping;
  std::vector<Curve> curves;
  std::vector<CurveModeOverride> mode_overrides;
  // The factors of every scale() so far, in order.
  std::vector<float> translation_factors;
};

}  // namespace norvik::animation
