/*
 * Fills an image with a background colour and draws rectangles, gradients, outlines, thick lines
 * and discs into it. Hard-edged shapes write pixels through set(), soft-edged ones turn a distance
 * into a 0 to 256 weight and pass it to blend(). Both drop pixels outside clip_, the state that
 * the drawing methods share, so clip() has to come before the drawing it should limit.
 */
#include "canvas.hpp"

#include <cmath>

namespace ambrel::picture {

Image::Image(int w, int h, Rgb fill)
    : width(w), height(h), rgb(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 3) {
  // Three bytes per pixel, row after row, the layout that store() indexes.
  for (std::size_t i = 0; i < rgb.size(); i += 3) {
    rgb[i] = fill.r;
    rgb[i + 1] = fill.g;
    rgb[i + 2] = fill.b;
  }
}

void Canvas::clip(Rect area) noexcept {
  const int x0 = std::max(area.x, 0), y0 = std::max(area.y, 0);
  const int x1 = std::min(area.x + area.width, image_.width);
  const int y1 = std::min(area.y + area.height, image_.height);
  // An area wholly off the image gets size 0 rather than a negative one, so inside() rejects every
  // pixel. store() has no bounds check and relies on clip_ lying within the image.
  clip_ = {x0, y0, std::max(x1 - x0, 0), std::max(y1 - y0, 0)};
}

void Canvas::fill(Rect area, Rgb colour) noexcept {
  for (int y = area.y; y < area.y + area.height; ++y) {
    for (int x = area.x; x < area.x + area.width; ++x) set(x, y, colour);
  }
}

void Canvas::gradient(Rect area, Rgb top, Rgb bottom) noexcept {
  // Dividing by height - 1 lets the last row reach exactly `bottom`: height 5 gives weights 0, 64,
  // 128, 192, 256. The minimum of 1 avoids dividing by zero for a single row, which gets `top`.
  const int span = std::max(area.height - 1, 1);
  for (int y = area.y; y < area.y + area.height; ++y) {
    const Rgb colour = mix(top, bottom, (y - area.y) * 256 / span);
    for (int x = area.x; x < area.x + area.width; ++x) set(x, y, colour);
  }
}

void Canvas::frame(Rect area, Rgb colour) noexcept {
  const int right = area.x + area.width - 1, bottom = area.y + area.height - 1;
  for (int x = area.x; x <= right; ++x) {
    set(x, area.y, colour);
    set(x, bottom, colour);
  }
  for (int y = area.y; y <= bottom; ++y) {
    set(area.x, y, colour);
    set(right, y, colour);
  }
}

namespace {

// Coverage of a pixel whose centre lies `distance` from a shape's middle line or centre, for a
// shape reaching `half` from it: 1 pixel of soft edge.
int coverage(float distance, float half) noexcept {
  // With half = 1, a distance of 0.5 gives 256, 1 gives 128 and 1.25 gives 64.
  const float c = half + 0.5f - distance;
  if (c <= 0) return 0;
  if (c >= 1) return 256;
  return static_cast<int>(c * 256.0f);
}

}  // namespace

void Canvas::segment(float x0, float y0, float x1, float y1, float width, Rgb colour) noexcept {
  if (!std::isfinite(x0) || !std::isfinite(y0) || !std::isfinite(x1) || !std::isfinite(y1)) return;
  const float half = width / 2;
  const float reach = half + 1;
  const float left = std::max(std::min(x0, x1) - reach, static_cast<float>(clip_.x));
  const float right = std::min(std::max(x0, x1) + reach, static_cast<float>(clip_.x + clip_.width));
  const float top = std::max(std::min(y0, y1) - reach, static_cast<float>(clip_.y));
  const float bottom =
      std::min(std::max(y0, y1) + reach, static_cast<float>(clip_.y + clip_.height));
  // Also returns for segments far outside the clip, before their bounds are converted to int.
  if (left >= right || top >= bottom) return;
  const float dx = x1 - x0, dy = y1 - y0;
  const float length2 = dx * dx + dy * dy;
  for (int y = static_cast<int>(top); y < static_cast<int>(std::ceil(bottom)); ++y) {
    const float py = static_cast<float>(y) + 0.5f - y0;
    for (int x = static_cast<int>(left); x < static_cast<int>(std::ceil(right)); ++x) {
      const float px = static_cast<float>(x) + 0.5f - x0;
      float t = length2 > 0 ? (px * dx + py * dy) / length2 : 0.0f;
      // Clamping to the end points is what rounds the ends; a zero-length segment keeps t = 0 and
      // becomes a dot.
      t = std::clamp(t, 0.0f, 1.0f);
      const float ex = px - t * dx, ey = py - t * dy;
      blend(x, y, colour, coverage(std::sqrt(ex * ex + ey * ey), half));
    }
  }
}

void Canvas::dashed_column(int x, int y0, int y1, Rgb colour, int amount) noexcept {
  for (int y = y0; y <= y1; ++y) {
    // Four pixels on, two off, counted from y0: from 10, rows 10 to 13 are drawn, 14 and 15
    // skipped.
    if ((y - y0) % 6 < 4) blend(x, y, colour, amount);
  }
}

void Canvas::disc(float cx, float cy, float r, Rgb colour) noexcept {
  if (!std::isfinite(cx) || !std::isfinite(cy)) return;
  // Bounds clamped while still floats: a far-away centre must not overflow an int.
  auto bound = [](float value, int low, int high) {
    return static_cast<int>(std::clamp(value, static_cast<float>(low), static_cast<float>(high)));
  };
  // For a disc beyond the clip both bounds land on the same edge, leaving the loops empty.
  const int x0 = bound(std::floor(cx - r - 1), clip_.x, clip_.x + clip_.width);
  const int x1 = bound(std::ceil(cx + r + 1), clip_.x, clip_.x + clip_.width);
  const int y0 = bound(std::floor(cy - r - 1), clip_.y, clip_.y + clip_.height);
  const int y1 = bound(std::ceil(cy + r + 1), clip_.y, clip_.y + clip_.height);
  for (int y = y0; y < y1; ++y) {
    const float dy = static_cast<float>(y) + 0.5f - cy;
    for (int x = x0; x < x1; ++x) {
      const float dx = static_cast<float>(x) + 0.5f - cx;
      blend(x, y, colour, coverage(std::sqrt(dx * dx + dy * dy), r));
    }
  }
}

}  // namespace ambrel::picture
