#pragma once
// Drawing into an Image: filled rectangles, anti-aliased segments and discs, blending. Coverage
// comes from distances computed with float operations and sqrt only, so it is the same
// everywhere.
#include <algorithm>
#include <cstdint>

#include "picture.hpp"

namespace ambrel::picture {

// `amount` of 256 of `over` on top of `under`.
inline Rgb mix(Rgb under, Rgb over, int amount) noexcept {
  auto channel = [amount](int a, int b) {
    return static_cast<std::uint8_t>(a + (((b - a) * amount) >> 8));
  };
  return {channel(under.r, over.r), channel(under.g, over.g), channel(under.b, over.b)};
}

// Scales a colour by `light` of 256 (at most 256).
inline Rgb shade(Rgb colour, int light) noexcept {
  auto channel = [light](int c) { return static_cast<std::uint8_t>((c * light) >> 8); };
  return {channel(colour.r), channel(colour.g), channel(colour.b)};
}

class Canvas {
 public:
  explicit Canvas(Image& image) noexcept : image_(image), clip_{0, 0, image.width, image.height} {}

  Image& image() noexcept { return image_; }
  int width() const noexcept { return image_.width; }
  int height() const noexcept { return image_.height; }

  // Drawing is limited to `area` (and the image) until clip() is called again.
  void clip(Rect area) noexcept;
  void unclip() noexcept { clip_ = {0, 0, image_.width, image_.height}; }

  void set(int x, int y, Rgb colour) noexcept {
    if (inside(x, y)) store(x, y, colour);
  }
  // `amount` of 256 of `colour` over the pixel.
  void blend(int x, int y, Rgb colour, int amount) noexcept {
    if (amount <= 0 || !inside(x, y)) return;
    store(x, y, amount >= 256 ? colour : mix(image_.at(x, y), colour, amount));
  }

  void fill(Rect area, Rgb colour) noexcept;
  // A vertical gradient from `top` to `bottom` over `area`.
  void gradient(Rect area, Rgb top, Rgb bottom) noexcept;
  // One-pixel outline just inside `area`.
  void frame(Rect area, Rgb colour) noexcept;

  // A segment `width` pixels wide with round ends, anti-aliased; pixel centres are at +0.5.
  void segment(float x0, float y0, float x1, float y1, float width, Rgb colour) noexcept;
  // A dashed vertical line from y0 to y1 (inclusive) at column x.
  void dashed_column(int x, int y0, int y1, Rgb colour, int amount) noexcept;
  // A filled disc of radius r centred on (cx, cy), anti-aliased.
  void disc(float cx, float cy, float r, Rgb colour) noexcept;

 private:
  bool inside(int x, int y) const noexcept {
    return x >= clip_.x && y >= clip_.y && x < clip_.x + clip_.width && y < clip_.y + clip_.height;
  }
  void store(int x, int y, Rgb colour) noexcept {
    std::uint8_t* p =
        &image_.rgb[(static_cast<std::size_t>(y) * static_cast<std::size_t>(image_.width) +
                     static_cast<std::size_t>(x)) *
                    3];
    p[0] = colour.r;
    p[1] = colour.g;
    p[2] = colour.b;
  }

  Image& image_;
  Rect clip_;
};

}  // namespace ambrel::picture
