#pragma once
// Pictures of models and animations, drawn in software into an RGB image and encoded as PNG.
// The drawing takes plain data of its own (filled by the inspector from whatever it read), so it
// knows no file format. Every pixel is decided by integer arithmetic, IEEE float operations and
// sqrt alone, so the same data gives the same bytes on every system.
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace ambrel::picture {

struct Vec3 {
  float x = 0, y = 0, z = 0;
};

// The box around points, axis by axis from the smallest coordinate to the largest. A NaN
// coordinate is left out and an infinite one counts; an axis whose every coordinate was NaN has
// NaN at both ends. The one rule for a model's box, in ambrel-inspect's report and in the
// picture's caption alike.
struct BoxOf {
  Vec3 low{inf, inf, inf};
  Vec3 high{-inf, -inf, -inf};
  bool any = false;  // a point was added

  void add(float x, float y, float z) noexcept {
    widen(x, low.x, high.x);
    widen(y, low.y, high.y);
    widen(z, low.z, high.z);
    any = true;
  }
  void add(const Vec3& p) noexcept { add(p.x, p.y, p.z); }
  // The box's corners; nothing before any point.
  std::optional<std::array<Vec3, 2>> corners() const noexcept {
    if (!any) return std::nullopt;
    std::array<Vec3, 2> box{low, high};
    for (auto [lo, hi] : {std::pair{&box[0].x, &box[1].x}, std::pair{&box[0].y, &box[1].y},
                          std::pair{&box[0].z, &box[1].z}}) {
      if (*lo > *hi) *lo = *hi = std::numeric_limits<float>::quiet_NaN();
    }
    return box;
  }
  // The box's size axis by axis, high minus low worked out in double, so that a box from -3e38
  // to 3e38 is 6e38 wide rather than infinite; NaN for an axis of NaN alone, nothing before any
  // point.
  std::optional<std::array<double, 3>> extent() const noexcept {
    const auto box = corners();
    if (!box) return std::nullopt;
    auto span = [](float lo, float hi) { return static_cast<double>(hi) - static_cast<double>(lo); };
    return std::array{span((*box)[0].x, (*box)[1].x), span((*box)[0].y, (*box)[1].y),
                      span((*box)[0].z, (*box)[1].z)};
  }

 private:
  static constexpr float inf = std::numeric_limits<float>::infinity();
  static void widen(float value, float& lo, float& hi) noexcept {
    if (value < lo) lo = value;  // a NaN compares false both ways and is left out
    if (value > hi) hi = value;
  }
};

// x, y, z, w; need not be of unit length (it is normalised where it is used).
struct Quat {
  float x = 0, y = 0, z = 0, w = 1;
};

struct Rgb {
  std::uint8_t r = 0, g = 0, b = 0;
  friend bool operator==(const Rgb&, const Rgb&) = default;
};

struct Image {
  int width = 0, height = 0;
  std::vector<std::uint8_t> rgb;  // rows top to bottom, three bytes per pixel

  Image() = default;
  Image(int w, int h, Rgb fill);
  Rgb at(int x, int y) const noexcept {
    const std::uint8_t* p = &rgb[(static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                                  static_cast<std::size_t>(x)) *
                                 3];
    return {p[0], p[1], p[2]};
  }
};

struct Rect {
  int x = 0, y = 0, width = 0, height = 0;
};

// The size of a picture; the default suits a screen.
struct Size {
  int width = 1024, height = 768;
};
inline constexpr Size minimum_size{160, 120};
inline constexpr Size maximum_size{8192, 8192};

// ---- Models ------------------------------------------------------------------------------

struct Mesh {
  std::vector<Vec3> positions;
  // Vertex indices in the winding of the source (counter-clockwise seen from the front);
  // triangles naming a vertex that is not there are left out.
  std::vector<std::array<std::uint32_t, 3>> triangles;
  // Empty, or one per vertex: red in the lowest byte, then green, blue and alpha.
  std::vector<std::uint32_t> colours;
};

// Where a bone is comes from its world position, or else from its local position composed with
// its parents' positions and rotations.
struct Bone {
  std::int64_t parent = -1;  // an index into Model::bones; anything else means none
  std::optional<Vec3> world_position;
  std::optional<Quat> world_rotation;
  std::optional<Vec3> local_position;
  std::optional<Quat> local_rotation;
};

// A blend shape: the positions its base mesh's vertices take when it is fully applied.
struct Shape {
  std::string name;
  std::size_t mesh = 0;
  std::vector<std::uint32_t> vertices;
  std::vector<Vec3> targets;  // as long as `vertices`
};

struct Model {
  std::string title;  // the file's name, shown in the caption
  std::vector<Mesh> meshes;
  std::vector<Bone> bones;
  std::vector<Shape> shapes;
};

// How model space meets the picture: a point p lands at
//   (origin_x + scale * dot(p, right), origin_y - scale * dot(p, up)).
struct View {
  Rect area;  // where the model is drawn
  float scale = 1, origin_x = 0, origin_y = 0;
};

// The fixed three-quarter view: from the front (+z), to the right (+x) and above (+y).
inline constexpr Vec3 view_right{0.8660254f, 0.0f, -0.5f};
inline constexpr Vec3 view_up{-0.17101008f, 0.9396926f, -0.29619813f};
inline constexpr Vec3 view_towards_viewer{0.46984631f, 0.34202015f, 0.81379768f};

struct ModelPicture {
  Image image;
  View view;                     // of the main view (the first cell of the shapes grid)
  std::uint64_t pixel_tests = 0;  // the work it took, as DrawLimits counts it
};

// Bounds on the work of a model's picture, whatever the model. Filling a triangle visits each
// row of its bounding box and each pixel inside it: a pixel test each. The tests of all the
// triangles of all the cells of a picture are counted together; past `pixel_tests`, or
// `tests_per_pixel` times the picture's pixels when that is more, the picture is not drawn
// (faces that each cover much of the picture, by the thousand, would take far longer than any
// ordinary model, whose small faces stay far below the bound). The shapes grid shows at most as
// many cells as keep cells times (vertices + faces) within `grid_geometry`; the blend shapes left
// out are counted in the caption, as those that do not fit the picture are.
struct DrawLimits {
  std::uint64_t pixel_tests = std::uint64_t{1} << 28;
  std::uint64_t tests_per_pixel = 8;
  std::uint64_t grid_geometry = std::uint64_t{1} << 24;
};

// The model in the fixed view, fitted to its bounding box (and its bones), with the skeleton
// over it and a caption. With `shapes`, a grid of small views: the base model, then each blend
// shape applied. Fails, with a message that says why, when drawing would pass `limits`.
std::expected<ModelPicture, std::string> draw_model(const Model& model, Size size,
                                                    bool shapes = false, DrawLimits limits = {});

// ---- Animations ------------------------------------------------------------------------

struct Key {
  std::uint32_t frame = 0;
  float value = 0;
};

enum class Channel : std::uint8_t { Translation, Rotation, Scale, Visibility };

// One channel of one bone: its components ("x", "y", "z", "w" or "" for a single value) each
// with its keys in the file's order.
struct Track {
  Channel channel = Channel::Translation;
  std::vector<std::string> labels;
  std::vector<std::vector<Key>> components;
};

struct BoneCurves {
  std::string name;
  std::vector<Track> tracks;
};

struct Notification {
  std::string name;
  std::vector<std::uint32_t> frames;
};

struct WeightCurve {
  std::string name;
  std::vector<Key> keys;
};

struct Animation {
  std::string title;
  float frame_rate = 30;
  bool looping = false;
  std::vector<BoneCurves> bones;
  std::vector<Notification> notifications;
  std::vector<WeightCurve> weights;
};

// Where one plotted lane went: keys at frame f and value v are drawn at
//   x = area.x + (f - first_frame) * (area.width - 1) / (last_frame - first_frame)
//   y = area.y + (high - v) * (area.height - 1) / (high - low)
// (x at the middle when first_frame == last_frame).
struct Plot {
  std::string panel;  // the bone's or blend shape's name
  Channel channel = Channel::Translation;
  bool weight = false;  // a blend-shape weight lane
  Rect area;
  std::uint32_t first_frame = 0, last_frame = 0;
  float low = 0, high = 1;
};

struct AnimationPicture {
  Image image;
  std::vector<Plot> plots;
};

// Small multiples: a panel per keyed bone with a lane per channel, then a panel per blend-shape
// weight curve; notifications as labelled markers; frame ticks; a title with the frame rate, the
// frame range and the duration. Panels that do not fit are counted on a last line.
AnimationPicture draw_animation(const Animation& animation, Size size);

// ---- Output ------------------------------------------------------------------------------

// The image as PNG; throws std::bad_alloc when memory runs out, what it took freed.
std::vector<std::byte> encode_png(const Image& image);

}  // namespace ambrel::picture
