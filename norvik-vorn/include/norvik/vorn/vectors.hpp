#pragma once
// Plain vector values shared by the scene data and the Vorn container.

namespace norvik {

struct Vector2 {
  float x = 0, y = 0;
  friend bool operator==(const Vector2&, const Vector2&) = default;
};

struct Vector3 {
  float x = 0, y = 0, z = 0;
  friend bool operator==(const Vector3&, const Vector3&) = default;
};

struct Vector4 {
  float x = 0, y = 0, z = 0, w = 0;
  friend bool operator==(const Vector4&, const Vector4&) = default;
};

// Components in the order of the source file; never normalised.
struct Quaternion {
  float x = 0, y = 0, z = 0, w = 0;
  friend bool operator==(const Quaternion&, const Quaternion&) = default;
};

}  // namespace norvik
