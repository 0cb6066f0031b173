// A model in a fixed three-quarter view: orthographic, fitted to the bounding box, triangles
// filled with a depth buffer and lit from a fixed light by their face normals, the skeleton over
// them, a caption below.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "canvas.hpp"
#include "picture.hpp"
#include "style.hpp"
#include "text.hpp"

namespace ambrel::picture {
namespace {

Vec3 operator+(Vec3 a, Vec3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
Vec3 operator-(Vec3 a, Vec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Vec3 operator*(float s, Vec3 v) { return {s * v.x, s * v.y, s * v.z}; }
float dot(Vec3 a, Vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
Vec3 cross(Vec3 a, Vec3 b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
bool finite(Vec3 v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }
Vec3 unit(Vec3 v) {
  const float length = std::sqrt(dot(v, v));
  return length > 0 && std::isfinite(length) ? (1 / length) * v : Vec3{};
}

// ---- Skeleton ------------------------------------------------------------------------------

Quat unit(Quat q) {
  const float norm2 = q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w;
  if (!(norm2 > 0) || !std::isfinite(norm2)) return {};
  const float n = std::sqrt(norm2);
  return {q.x / n, q.y / n, q.z / n, q.w / n};
}

Quat operator*(Quat a, Quat b) {
  return {
      a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y, a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x,
      a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w, a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z};
}

// v rotated by the unit quaternion q.
Vec3 rotate(Quat q, Vec3 v) {
  const Vec3 axis{q.x, q.y, q.z};
  const Vec3 t = 2.0f * cross(axis, v);
  return v + q.w * t + cross(axis, t);
}

struct Joint {
  bool placed = false;
  Vec3 position;
  Quat rotation;
};

// Each bone's place in model space: its world position where it has one, else its local
// position turned by its parent's rotation and added to its parent's position (a bone without a
// parent keeps its local position). Parent chains are walked without recursion; a bone in a
// parent cycle, or below a bone with no place, has none.
std::vector<Joint> place_bones(const std::vector<Bone>& bones) {
  enum : std::uint8_t { unvisited, visiting, done };
  const std::size_t n = bones.size();
  std::vector<Joint> joints(n);
  std::vector<std::uint8_t> state(n, unvisited);
  auto parent_of = [&](std::size_t b) -> std::optional<std::size_t> {
    const std::int64_t p = bones[b].parent;
    if (p < 0 || static_cast<std::uint64_t>(p) >= n) return std::nullopt;
    return static_cast<std::size_t>(p);
  };
  std::vector<std::size_t> chain;
  for (std::size_t first = 0; first < n; ++first) {
    chain.clear();
    for (std::size_t b = first; state[b] == unvisited;) {
      state[b] = visiting;
      chain.push_back(b);
      const Bone& bone = bones[b];
      if (bone.world_position || !bone.local_position) break;
      const auto parent = parent_of(b);
      if (!parent) break;
      b = *parent;
    }
    for (std::size_t k = chain.size(); k-- > 0;) {
      const std::size_t b = chain[k];
      const Bone& bone = bones[b];
      Joint& joint = joints[b];
      if (bone.world_position) {
        joint = {finite(*bone.world_position), *bone.world_position,
                 unit(bone.world_rotation.value_or(Quat{}))};
      } else if (bone.local_position) {
        const Quat local_rotation = unit(bone.local_rotation.value_or(Quat{}));
        if (const auto parent = parent_of(b)) {
          const Joint& above = joints[*parent];
          if (state[*parent] == done && above.placed) {
            const Vec3 position = above.position + rotate(above.rotation, *bone.local_position);
            joint = {finite(position), position, unit(above.rotation * local_rotation)};
          }
        } else {
          joint = {finite(*bone.local_position), *bone.local_position, local_rotation};
        }
      }
      state[b] = done;
    }
  }
  return joints;
}

// ---- Projection and fitting ----------------------------------------------------------------

struct Flat {
  float x, y, depth;  // across, up, towards the viewer
};

Flat flatten(Vec3 p) { return {dot(p, view_right), dot(p, view_up), dot(p, view_towards_viewer)}; }

struct Bounds {
  float left = std::numeric_limits<float>::infinity(), right = -left;
  float bottom = left, top = -left;
  bool any = false;
  void add(Flat f) {
    if (!std::isfinite(f.x) || !std::isfinite(f.y)) return;
    left = std::min(left, f.x);
    right = std::max(right, f.x);
    bottom = std::min(bottom, f.y);
    top = std::max(top, f.y);
    any = true;
  }
};

// The view that puts the bounds in the middle of `area`, as large as fits within a margin.
View fit(Rect area, const Bounds& bounds, float margin) {
  View view{area, 1, static_cast<float>(area.x) + static_cast<float>(area.width) / 2,
            static_cast<float>(area.y) + static_cast<float>(area.height) / 2};
  if (!bounds.any) return view;
  const float room_x = std::max(static_cast<float>(area.width) - 2 * margin, 1.0f);
  const float room_y = std::max(static_cast<float>(area.height) - 2 * margin, 1.0f);
  const float span_x = bounds.right - bounds.left, span_y = bounds.top - bounds.bottom;
  float scale = std::numeric_limits<float>::infinity();
  if (span_x > 0) scale = std::min(scale, room_x / span_x);
  if (span_y > 0) scale = std::min(scale, room_y / span_y);
  if (!std::isfinite(scale)) scale = 1;
  view.scale = scale;
  view.origin_x -= scale * (bounds.left / 2 + bounds.right / 2);
  view.origin_y += scale * (bounds.bottom / 2 + bounds.top / 2);
  return view;
}

struct Point {
  float x, y;
};
Point place(const View& view, Flat f) {
  return {view.origin_x + view.scale * f.x, view.origin_y - view.scale * f.y};
}

// ---- Triangles -------------------------------------------------------------------------------

// Mesh tints for meshes without vertex colours, one after the other.
constexpr Rgb tints[] = {{214, 164, 120}, {120, 166, 206}, {150, 190, 118}, {204, 132, 162},
                         {228, 198, 108}, {146, 134, 204}, {108, 184, 178}, {200, 122, 100}};
// Faces seen from behind (their winding turns away from the viewer) are tinted with this.
constexpr Rgb back_face{150, 96, 190};

// Screen positions in sixteenths of a pixel: edge tests are exact integer arithmetic, so
// neighbouring triangles share their edges without gaps or overlaps.
constexpr float subpixels = 16;
constexpr float far_limit = 1 << 22;  // subpixel coordinates beyond this are not drawn

struct Fixed {
  std::int64_t x, y;
};

std::int64_t orient(Fixed a, Fixed b, Fixed c) {
  return (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
}

// Quotients rounded down and up, for a positive divisor.
std::int64_t floor_div(std::int64_t value, std::int64_t by) {
  const std::int64_t q = value / by;
  return q * by > value ? q - 1 : q;
}
std::int64_t ceil_div(std::int64_t value, std::int64_t by) { return -floor_div(-value, by); }

// The pixel tests of one picture, shared by the cells of a shapes grid.
struct Work {
  std::uint64_t done = 0, limit = 0;
  bool over = false;  // a test past the limit was asked for: the picture is not drawn
  bool take(std::uint64_t tests) {
    if (over || tests > limit - done) return !(over = true);
    done += tests;
    return true;
  }
};

class Rasteriser {
 public:
  Rasteriser(Canvas& canvas, const View& view, Work& work)
      : canvas_(canvas),
        view_(view),
        work_(work),
        depth_(
            static_cast<std::size_t>(view.area.width) * static_cast<std::size_t>(view.area.height),
            -std::numeric_limits<float>::infinity()) {
    // A key light from the upper left in front of the model, and a weaker fill light from the
    // right, whichever way the model is turned.
    key_light_ = unit(0.8f * view_towards_viewer + 0.55f * view_up + (-0.4f) * view_right);
    fill_light_ = unit(0.5f * view_towards_viewer + 0.1f * view_up + 0.85f * view_right);
  }

  void mesh(const std::vector<Vec3>& positions,
            const std::vector<std::array<std::uint32_t, 3>>& triangles,
            const std::vector<std::uint32_t>& colours, Rgb tint) {
    flat_.resize(positions.size());
    screen_.resize(positions.size());
    valid_.resize(positions.size());
    for (std::size_t v = 0; v < positions.size(); ++v) {
      flat_[v] = flatten(positions[v]);
      const Point p = place(view_, flat_[v]);
      const float fx = p.x * subpixels, fy = p.y * subpixels;
      valid_[v] =
          std::isfinite(flat_[v].depth) && std::fabs(fx) < far_limit && std::fabs(fy) < far_limit;
      screen_[v] = valid_[v] ? Fixed{static_cast<std::int64_t>(std::floor(fx + 0.5f)),
                                     static_cast<std::int64_t>(std::floor(fy + 0.5f))}
                             : Fixed{0, 0};
    }
    const bool coloured = colours.size() == positions.size() && !positions.empty();
    for (const auto& t : triangles) {
      if (work_.over) return;
      if (t[0] >= positions.size() || t[1] >= positions.size() || t[2] >= positions.size())
        continue;
      if (!valid_[t[0]] || !valid_[t[1]] || !valid_[t[2]]) continue;
      triangle(positions, t, coloured ? &colours : nullptr, tint);
    }
  }

 private:
  void triangle(const std::vector<Vec3>& positions, const std::array<std::uint32_t, 3>& t,
                const std::vector<std::uint32_t>* colours, Rgb tint) {
    std::uint32_t i0 = t[0], i1 = t[1], i2 = t[2];
    Fixed a = screen_[i0], b = screen_[i1], c = screen_[i2];
    std::int64_t area = orient(a, b, c);
    if (area == 0) return;
    // Screen y grows downwards: a triangle wound counter-clockwise as seen has a negative area.
    const bool front = area < 0;
    if (front) {
      std::swap(b, c);
      std::swap(i1, i2);
      area = -area;
    }
    const Rect& r = view_.area;
    const std::int64_t x0 = std::max<std::int64_t>(floor_div(std::min({a.x, b.x, c.x}), 16), r.x);
    const std::int64_t x1 =
        std::min<std::int64_t>(floor_div(std::max({a.x, b.x, c.x}), 16), r.x + r.width - 1);
    const std::int64_t y0 = std::max<std::int64_t>(floor_div(std::min({a.y, b.y, c.y}), 16), r.y);
    const std::int64_t y1 =
        std::min<std::int64_t>(floor_div(std::max({a.y, b.y, c.y}), 16), r.y + r.height - 1);
    if (x0 > x1 || y0 > y1) return;

    // Lambert shading from the face normal, of the side that faces the viewer.
    const Vec3 p0 = positions[t[0]];
    Vec3 normal = unit(cross(positions[t[1]] - p0, positions[t[2]] - p0));
    if (!front) normal = -1.0f * normal;
    const float lit = 0.3f + 0.55f * std::max(dot(normal, key_light_), 0.0f) +
                      0.22f * std::max(dot(normal, fill_light_), 0.0f);
    const int light = static_cast<int>(std::min(lit, 1.0f) * 256.0f);

    Rgb flat_colour = shade(tint, light);
    std::int64_t rgb[3][3] = {};
    if (colours) {
      const std::uint32_t corner[3] = {(*colours)[i0], (*colours)[i1], (*colours)[i2]};
      for (int k = 0; k < 3; ++k) {
        for (int channel = 0; channel < 3; ++channel)
          rgb[k][channel] = (corner[k] >> (8 * channel)) & 0xFF;
      }
    }

    // Edge functions, each positive inside; a pixel on an edge belongs to the triangle when
    // the edge is a top or a left one.
    auto edge_value = [](Fixed from, Fixed to, std::int64_t px, std::int64_t py) {
      return (to.x - from.x) * (py - from.y) - (to.y - from.y) * (px - from.x);
    };
    auto bias = [](Fixed from, Fixed to) -> std::int64_t {
      const std::int64_t dx = to.x - from.x, dy = to.y - from.y;
      return (dy == 0 && dx > 0) || dy < 0 ? 0 : -1;
    };
    const Fixed from[3] = {b, c, a}, to[3] = {c, a, b};  // edge k is opposite corner k
    std::int64_t step_x[3], step_y[3], row[3], biases[3];
    const std::int64_t sx = x0 * 16 + 8, sy = y0 * 16 + 8;
    for (int k = 0; k < 3; ++k) {
      step_x[k] = -(to[k].y - from[k].y) * 16;
      step_y[k] = (to[k].x - from[k].x) * 16;
      biases[k] = bias(from[k], to[k]);
      row[k] = edge_value(from[k], to[k], sx, sy) + biases[k];
    }
    const float depth[3] = {flat_[i0].depth, flat_[i1].depth, flat_[i2].depth};
    const float inverse_area = 1.0f / static_cast<float>(area);
    Image& image = canvas_.image();
    for (std::int64_t y = y0; y <= y1; ++y) {
      // The run of the row inside all three edges, found exactly from the edge values at x0.
      std::int64_t first = 0, last = x1 - x0;
      for (int k = 0; k < 3; ++k) {
        if (step_x[k] > 0) {
          first = std::max(first, ceil_div(-row[k], step_x[k]));
        } else if (step_x[k] < 0) {
          last = std::min(last, floor_div(row[k], -step_x[k]));
        } else if (row[k] < 0) {
          last = -1;
        }
      }
      // The row and each pixel of its run are a test each.
      if (!work_.take(1 + static_cast<std::uint64_t>(std::max<std::int64_t>(last - first + 1, 0))))
        return;
      std::int64_t e[3];
      for (int k = 0; k < 3; ++k) e[k] = row[k] + step_x[k] * first;
      for (std::int64_t x = x0 + first; x <= x0 + last; ++x) {
        const std::int64_t w[3] = {e[0] - biases[0], e[1] - biases[1], e[2] - biases[2]};
        const float z =
            (static_cast<float>(w[0]) * depth[0] + static_cast<float>(w[1]) * depth[1] +
             static_cast<float>(w[2]) * depth[2]) *
            inverse_area;
        float& stored = depth_[static_cast<std::size_t>((y - view_.area.y) * view_.area.width +
                                                        (x - view_.area.x))];
        if (z > stored) {
          stored = z;
          Rgb colour = flat_colour;
          if (colours) {
            std::uint8_t mixed[3];
            for (int channel = 0; channel < 3; ++channel) {
              mixed[channel] = static_cast<std::uint8_t>(
                  (w[0] * rgb[0][channel] + w[1] * rgb[1][channel] + w[2] * rgb[2][channel]) /
                  area);
            }
            colour = shade({mixed[0], mixed[1], mixed[2]}, light);
          }
          if (!front) colour = mix(colour, shade(back_face, light), 150);
          std::uint8_t* p =
              &image.rgb[(static_cast<std::size_t>(y) * static_cast<std::size_t>(image.width) +
                          static_cast<std::size_t>(x)) *
                         3];
          p[0] = colour.r;
          p[1] = colour.g;
          p[2] = colour.b;
        }
        for (int k = 0; k < 3; ++k) e[k] += step_x[k];
      }
      for (int k = 0; k < 3; ++k) row[k] += step_y[k];
    }
  }

  Canvas& canvas_;
  const View& view_;
  Work& work_;
  std::vector<float> depth_;
  Vec3 key_light_, fill_light_;
  std::vector<Flat> flat_;
  std::vector<Fixed> screen_;
  std::vector<std::uint8_t> valid_;
};

// ---- Skeleton, axes and caption ----------------------------------------------------------

constexpr Rgb bone_colour{255, 200, 46};
constexpr Rgb bone_outline{28, 30, 36};

// Bones as lines from parent to child, joints as dots, over the model.
void draw_skeleton(Canvas& canvas, const View& view, const std::vector<Bone>& bones,
                   const std::vector<Joint>& joints, float size_unit) {
  canvas.clip(view.area);
  const float line = std::max(1.5f, 1.1f * size_unit), dot = std::max(2.5f, 2.2f * size_unit);
  for (int pass = 0; pass < 2; ++pass) {
    const Rgb colour = pass == 0 ? bone_outline : bone_colour;
    const float grow = pass == 0 ? 2.0f : 0.0f;
    for (std::size_t b = 0; b < bones.size(); ++b) {
      const std::int64_t parent = bones[b].parent;
      if (!joints[b].placed || parent < 0 || static_cast<std::uint64_t>(parent) >= bones.size())
        continue;
      const Joint& above = joints[static_cast<std::size_t>(parent)];
      if (!above.placed) continue;
      const Point from = place(view, flatten(above.position)),
                  to = place(view, flatten(joints[b].position));
      canvas.segment(from.x, from.y, to.x, to.y, line + grow, colour);
    }
    for (const Joint& joint : joints) {
      if (!joint.placed) continue;
      const Point at = place(view, flatten(joint.position));
      canvas.disc(at.x, at.y, dot + grow / 2, colour);
    }
  }
  canvas.unclip();
}

// Which way x, y and z point, in the lower left corner of the view.
void draw_axes(Canvas& canvas, Font& font, Rect area, int pixels) {
  const float length = std::max(14.0f, static_cast<float>(std::min(area.width, area.height)) / 18);
  const float ox = static_cast<float>(area.x) + length + static_cast<float>(pixels);
  const float oy = static_cast<float>(area.y + area.height) - length - static_cast<float>(pixels);
  struct Axis {
    Vec3 direction;
    const char* label;
    Rgb colour;
  };
  Axis axes[] = {{{1, 0, 0}, "x", {206, 64, 64}},
                 {{0, 1, 0}, "y", {58, 150, 64}},
                 {{0, 0, 1}, "z", {60, 104, 206}}};
  // The one pointing furthest away first, so that nearer ones cross over it.
  std::sort(std::begin(axes), std::end(axes), [](const Axis& a, const Axis& b) {
    return dot(a.direction, view_towards_viewer) < dot(b.direction, view_towards_viewer);
  });
  canvas.clip(area);
  for (const Axis& axis : axes) {
    const float dx = dot(axis.direction, view_right), dy = -dot(axis.direction, view_up);
    canvas.segment(ox, oy, ox + length * dx, oy + length * dy, 2.0f, axis.colour);
    const float lx = ox + (length + static_cast<float>(pixels) * 0.6f) * dx;
    const float ly = oy + (length + static_cast<float>(pixels) * 0.6f) * dy;
    const int w = font.width(axis.label, pixels);
    font.draw(canvas, static_cast<int>(std::floor(lx)) - w / 2,
              static_cast<int>(std::floor(ly)) + font.ascent(pixels) / 2, axis.label, pixels,
              axis.colour);
  }
  canvas.unclip();
}

// The size of the box around every vertex, axis by axis; "?" for an axis of NaN alone.
std::string size_text(const BoxOf& box) {
  const auto extent = box.extent();
  auto span = [](double size) { return std::isnan(size) ? std::string("?") : significant(size); };
  return span((*extent)[0]) + " \xC3\x97 " + span((*extent)[1]) + " \xC3\x97 " + span((*extent)[2]);
}

std::string model_facts(const Model& model, std::size_t hidden_shapes) {
  std::uint64_t vertices = 0, faces = 0;
  BoxOf extent;
  for (const Mesh& mesh : model.meshes) {
    vertices += mesh.positions.size();
    faces += mesh.triangles.size();
    for (const Vec3& p : mesh.positions) extent.add(p);
  }
  static constexpr const char* dot = "  \xC2\xB7  ";
  std::string facts = counted(vertices, "vertex", "vertices") + dot +
                      counted(faces, "face", "faces") + dot +
                      counted(model.bones.size(), "bone", "bones") + dot +
                      counted(model.shapes.size(), "blend shape", "blend shapes");
  facts += dot;
  facts += vertices == 0 ? std::string("no extent")
                         : "size " + size_text(extent) + " (x \xC3\x97 y \xC3\x97 z)";
  if (hidden_shapes != 0) facts += dot + grouped(hidden_shapes) + " more blend shapes not shown";
  return facts;
}

// Cells of the shapes grid: laid out so that the model, `aspect` times as wide as it is high,
// is drawn as large as it can be; none smaller than `smallest` on a side, cells that do not fit
// are left out.
struct Grid {
  int columns = 1, rows = 1, shown = 1;
};

Grid grid_for(std::size_t count, Rect area, int label, int smallest, float aspect) {
  auto best_for = [&](int n) {
    Grid best{1, n, n};
    float best_scale = -1;
    int best_side = 0;
    for (int c = 1; c <= n; ++c) {
      const int rows = (n + c - 1) / c;
      const int width = area.width / c, height = area.height / rows - label;
      const float scale = std::min(static_cast<float>(width) / aspect, static_cast<float>(height));
      if (scale > best_scale) {
        best_scale = scale;
        best_side = std::min(width, height);
        best = {c, rows, n};
      }
    }
    return std::pair{best, best_side};
  };
  const int total = static_cast<int>(std::min<std::size_t>(count, 4096));
  auto [grid, side] = best_for(total);
  if (side >= smallest) return grid;
  const int fits = std::max(1, (area.width / smallest) * (area.height / (smallest + label)));
  return best_for(std::min(total, fits)).first;
}

}  // namespace

std::expected<ModelPicture, std::string> draw_model(const Model& model, Size size, bool shapes,
                                                    DrawLimits limits) {
  ModelPicture picture;
  picture.image = Image(size.width, size.height, caption_background);
  Canvas canvas(picture.image);
  Font font;
  const TextSizes text = text_sizes(size);
  const int pad = text.body / 2 + 2;
  const int caption_height = 2 * pad + font.line_height(text.title) + font.line_height(text.body);
  const Rect whole{0, 0, size.width, size.height - caption_height};
  canvas.gradient(whole, background_top, background_bottom);

  // The shapes that can be applied; each cell shows the model with one of them (or none).
  std::vector<const Shape*> variants{nullptr};
  if (shapes) {
    for (const Shape& shape : model.shapes) {
      if (shape.mesh < model.meshes.size()) variants.push_back(&shape);
    }
  }

  const std::vector<Joint> joints = place_bones(model.bones);
  Bounds bounds;
  for (const Mesh& mesh : model.meshes) {
    for (const Vec3& p : mesh.positions) bounds.add(flatten(p));
  }
  for (const Joint& joint : joints) {
    if (joint.placed) bounds.add(flatten(joint.position));
  }
  for (std::size_t s = 1; s < variants.size(); ++s) {
    for (const Vec3& p : variants[s]->targets) bounds.add(flatten(p));
  }

  const int label = shapes ? font.line_height(text.small) + 4 : 0;
  float aspect = 1;
  if (bounds.any) {
    const float across = bounds.right - bounds.left, up = bounds.top - bounds.bottom;
    aspect = up > 0 ? std::clamp(across / up, 0.05f, 20.0f) : across > 0 ? 20.0f : 1.0f;
  }
  // Each cell draws every vertex and face once more.
  std::uint64_t geometry = 0;
  for (const Mesh& mesh : model.meshes) geometry += mesh.positions.size() + mesh.triangles.size();
  const std::size_t cells = static_cast<std::size_t>(
      std::min<std::uint64_t>(variants.size(), std::max<std::uint64_t>(
                                                   1, limits.grid_geometry / std::max<std::uint64_t>(geometry, 1))));
  const Grid grid =
      shapes ? grid_for(cells, whole, label, std::max(72, text.body * 6), aspect) : Grid{};
  const std::uint64_t pixels =
      static_cast<std::uint64_t>(size.width) * static_cast<std::uint64_t>(size.height);
  Work work{0, std::max(limits.pixel_tests, limits.tests_per_pixel * pixels)};
  const int cell_width = whole.width / grid.columns, cell_height = whole.height / grid.rows;
  const float size_unit = static_cast<float>(std::min(cell_width, cell_height - label)) / 400.0f;
  std::vector<Vec3> moved;
  for (int cell = 0; cell < grid.shown && !work.over; ++cell) {
    const Rect area = shapes ? Rect{whole.x + (cell % grid.columns) * cell_width,
                                    whole.y + (cell / grid.columns) * cell_height, cell_width,
                                    cell_height - label}
                             : whole;
    const float margin = std::max(6.0f, static_cast<float>(std::min(area.width, area.height)) / 18);
    const View view = fit(area, bounds, margin);
    if (cell == 0) picture.view = view;
    Rasteriser rasteriser(canvas, view, work);
    const Shape* shape = variants[static_cast<std::size_t>(cell)];
    for (std::size_t m = 0; m < model.meshes.size(); ++m) {
      const Mesh& mesh = model.meshes[m];
      const Rgb tint = tints[m % std::size(tints)];
      if (shape && shape->mesh == m) {
        moved = mesh.positions;
        for (std::size_t k = 0; k < shape->vertices.size() && k < shape->targets.size(); ++k) {
          if (shape->vertices[k] < moved.size()) moved[shape->vertices[k]] = shape->targets[k];
        }
        rasteriser.mesh(moved, mesh.triangles, mesh.colours, tint);
      } else {
        rasteriser.mesh(mesh.positions, mesh.triangles, mesh.colours, tint);
      }
    }
    if (cell == 0) draw_skeleton(canvas, view, model.bones, joints, size_unit);
    if (shapes) {
      canvas.frame({area.x, area.y, area.width, area.height + label}, rule);
      const std::string name = font.fit(shape ? shape->name : "base", text.small, area.width - 8);
      font.draw(canvas, area.x + (area.width - font.width(name, text.small)) / 2,
                area.y + area.height + font.ascent(text.small) + 1, name, text.small,
                shape ? ink : quiet_ink);
    }
  }
  if (work.over) {
    return std::unexpected("too much to draw at " + std::to_string(size.width) + "x" +
                           std::to_string(size.height) + ": its faces cover more than " +
                           grouped(work.limit) + " pixels in all, the picture's " +
                           grouped(pixels) + " over " + grouped(work.limit / pixels) + " times");
  }
  picture.pixel_tests = work.done;
  if (!bounds.any) {
    const std::string message = "nothing to draw: no vertices and no placed bones";
    font.draw(canvas, whole.x + (whole.width - font.width(message, text.body)) / 2,
              whole.y + whole.height / 2, message, text.body, quiet_ink);
  }
  if (!shapes) draw_axes(canvas, font, whole, text.small);

  // The caption: the file's name, then the counts and the size.
  const int left = pad + 4, width = size.width - 2 * left;
  int baseline = whole.height + pad + font.ascent(text.title);
  font.draw(canvas, left, baseline, font.fit(model.title, text.title, width), text.title,
            caption_text);
  baseline += font.line_height(text.body) + pad / 2;
  const std::size_t hidden = shapes ? variants.size() - static_cast<std::size_t>(grid.shown) : 0;
  font.draw(canvas, left, baseline, font.fit(model_facts(model, hidden), text.body, width),
            text.body, caption_quiet);
  return picture;
}

}  // namespace ambrel::picture
