#include "norvik/animation/animation.hpp"

namespace norvik::animation {

void Animation::scale(float factor) {
  for (Curve& curve : curves) {
    if (curve.attribute != CurveAttribute::Translation) continue;
    for (Keyframe& key : curve.keyframes) {
      if (auto* v = std::get_if<Vector3>(&key.value)) {
        v->x *= factor;
        v->y *= factor;
        v->z *= factor;
      }
    }
  }
}

}  // namespace norvik::animation
