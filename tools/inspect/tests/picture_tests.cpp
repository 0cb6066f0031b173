// Pictures: known models and animations, made by our asset builder and read by the converter's
// readers, are drawn where the camera and the plots put them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "ambrel/asset_builder.hpp"
#include "ambrel/pravex.hpp"
#include "ambrel/stroval.hpp"
#include "norvik/vorn/vorn_encode.hpp"
#include "norvik/animation/animation_file_type_vorn.hpp"
#include "norvik/io/buffered_writer.hpp"
#include "norvik/io/byte_source.hpp"
#include "norvik/model/model_file_type_vorn.hpp"
#include "norvik/vorn/vorn_reader.hpp"
#include "picture_input.hpp"
#include "style.hpp"

namespace ambrel::inspect {
namespace {

using namespace asset_builder;
using picture::Rgb;

// What the picture library is given for a model made by the builder and read by the reader.
picture::Model picture_of_asset(const StrovalAsset& asset, std::string title) {
  const auto bytes = build(asset);
  norvik::io::MemorySource source(bytes);
  auto model = stroval::read(source);
  EXPECT_TRUE(model) << norvik::io::describe(model.error());
  auto picture = picture_model(*model, source, std::move(title));
  EXPECT_TRUE(picture) << norvik::io::describe(picture.error());
  return std::move(*picture);
}

// A cube from (-1, -1, -1) to (1, 1, 1): eight corners, two triangles per side.
StrovalAsset cube() {
  StrovalAsset asset;
  StrovalMesh& mesh = asset.meshes.emplace_back();
  for (int i = 0; i < 8; ++i)
    mesh.positions.push_back({i & 1 ? 1.0f : -1.0f, i & 2 ? 1.0f : -1.0f, i & 4 ? 1.0f : -1.0f});
  mesh.faces = {{0, 2, 3}, {0, 3, 1}, {4, 5, 7}, {4, 7, 6}, {0, 1, 5}, {0, 5, 4},
                {2, 6, 7}, {2, 7, 3}, {0, 4, 6}, {0, 6, 2}, {1, 3, 7}, {1, 7, 5}};
  return asset;
}

// Where the three-quarter view puts a point, computed here from the view's angles: turned 30
// degrees about y, then looked at from 20 degrees above.
struct Pixel {
  float x, y;
};
Pixel project(const picture::View& view, double x, double y, double z) {
  const double pi = 3.14159265358979323846, yaw = pi / 6, pitch = pi / 9;
  const double across = std::cos(yaw) * x - std::sin(yaw) * z;
  const double up = -std::sin(yaw) * std::sin(pitch) * x + std::cos(pitch) * y -
                    std::cos(yaw) * std::sin(pitch) * z;
  return {view.origin_x + view.scale * static_cast<float>(across),
          view.origin_y - view.scale * static_cast<float>(up)};
}

bool bone_coloured(Rgb c) { return c.r > 200 && c.g > 150 && c.b < 120; }

// The one box of a model, which both the report and the picture's caption show: a NaN coordinate
// is left out, an infinite one counts, an axis of NaN alone has NaN at both ends.
TEST(BoxOf, FiniteNanAndInfiniteCoordinates) {
  constexpr float nan = std::numeric_limits<float>::quiet_NaN();
  constexpr float inf = std::numeric_limits<float>::infinity();
  struct Case {
    const char* what;
    std::vector<picture::Vec3> points;
    picture::Vec3 low, high;
  };
  const Case cases[] = {
      {"finite", {{0, 1, 2}, {-1, 5, 0}}, {-1, 1, 0}, {0, 5, 2}},
      {"a NaN left out", {{nan, 1, 1}, {2, 3, 4}}, {2, 1, 1}, {2, 3, 4}},
      {"an axis of NaN alone", {{nan, 0, 0}, {nan, 1, 1}}, {nan, 0, 0}, {nan, 1, 1}},
      {"an infinity counts", {{inf, 0, 0}, {1, 0, -inf}}, {1, 0, -inf}, {inf, 0, 0}},
      {"NaN beside infinities", {{-inf, nan, 0}, {inf, 2, 0}}, {-inf, 2, 0}, {inf, 2, 0}},
  };
  auto same = [](float a, float b) { return (std::isnan(a) && std::isnan(b)) || a == b; };
  for (const Case& c : cases) {
    picture::BoxOf box;
    for (const picture::Vec3& p : c.points) box.add(p);
    const auto corners = box.corners();
    ASSERT_TRUE(corners) << c.what;
    const auto [low, high] = *corners;
    EXPECT_TRUE(same(low.x, c.low.x) && same(low.y, c.low.y) && same(low.z, c.low.z)) << c.what;
    EXPECT_TRUE(same(high.x, c.high.x) && same(high.y, c.high.y) && same(high.z, c.high.z)) << c.what;
  }
  EXPECT_FALSE(picture::BoxOf{}.corners());
}

// The caption's size of the box: worked out in double, so coordinates near the ends of the float
// range give a finite size; an axis of NaN alone shows as "?".
TEST(BoxOf, ExtentOfTheWidestBoxIsFinite) {
  constexpr float nan = std::numeric_limits<float>::quiet_NaN();
  constexpr float most = std::numeric_limits<float>::max();
  picture::BoxOf box;
  box.add(-most, -3e38f, nan);
  box.add(most, 3e38f, nan);
  const auto extent = box.extent();
  ASSERT_TRUE(extent);
  EXPECT_EQ((*extent)[0], 2.0 * static_cast<double>(most));
  EXPECT_EQ(picture::significant((*extent)[0]), "6.81e+38");
  EXPECT_EQ(picture::significant((*extent)[1]), "6e+38");
  EXPECT_TRUE(std::isnan((*extent)[2]));
  EXPECT_FALSE(picture::BoxOf{}.extent());
}

TEST(ModelPicture, CubeSilhouetteWhereTheCameraPutsIt) {
  const picture::Size size{320, 240};
  const auto drawn = picture::draw_model(picture_of_asset(cube(), "cube.stroval"), size);
  ASSERT_TRUE(drawn);
  const picture::Image& image = drawn->image;
  const picture::View& view = drawn->view;
  ASSERT_EQ((image.width), 320);
  ASSERT_EQ((image.height), 240);
  EXPECT_EQ((view.area.x), 0);
  EXPECT_EQ((view.area.y), 0);
  EXPECT_EQ((view.area.width), 320);
  EXPECT_GT(view.area.height, 160);  // the caption takes the rest

  // The background of a row is the colour at its left edge (the view is a vertical gradient).
  auto background = [&](int x, int y) { return image.at(x, y) == image.at(0, y); };

  // The silhouette is the outline of the projected corners: centred, filling the view within
  // a margin on its tighter axis, nothing cut off.
  float left = 1e9f, right = -1e9f, top = 1e9f, bottom = -1e9f;
  std::vector<Pixel> corners;
  for (int i = 0; i < 8; ++i) {
    const Pixel p = project(view, i & 1 ? 1 : -1, i & 2 ? 1 : -1, i & 4 ? 1 : -1);
    corners.push_back(p);
    left = std::min(left, p.x), right = std::max(right, p.x);
    top = std::min(top, p.y), bottom = std::max(bottom, p.y);
  }
  const float cx = static_cast<float>(view.area.width) / 2,
              cy = static_cast<float>(view.area.height) / 2;
  EXPECT_NEAR((left + right) / 2, cx, 0.01f);
  EXPECT_NEAR((top + bottom) / 2, cy, 0.01f);
  const float fill = std::max((right - left) / static_cast<float>(view.area.width),
                              (bottom - top) / static_cast<float>(view.area.height));
  EXPECT_GT(fill, 0.8f);
  EXPECT_LT(fill, 0.95f);

  EXPECT_FALSE(background(static_cast<int>(cx), static_cast<int>(cy)));
  for (const Pixel& corner : corners) {
    // Just inside towards the middle: the cube; just outside, away from it: background for the
    // corners on the outline.
    const float dx = cx - corner.x, dy = cy - corner.y;
    const float length = std::sqrt(dx * dx + dy * dy);
    const int ix = static_cast<int>(corner.x + 3 * dx / length),
              iy = static_cast<int>(corner.y + 3 * dy / length);
    EXPECT_FALSE(background(ix, iy)) << ix << "," << iy;
    const bool on_outline =
        corner.x == left || corner.x == right || corner.y == top || corner.y == bottom;
    if (on_outline) {
      const int ox = static_cast<int>(corner.x - 3 * dx / length),
                oy = static_cast<int>(corner.y - 3 * dy / length);
      EXPECT_TRUE(background(ox, oy)) << ox << "," << oy;
    }
  }
  // Outside the outline's box, every pixel of the view is background.
  for (int y = 0; y < view.area.height; y += 3) {
    for (int x = 0; x < view.area.width; x += 3) {
      const auto fx = static_cast<float>(x), fy = static_cast<float>(y);
      const bool outside = fx < left - 2 || fx > right + 2 || fy < top - 2 || fy > bottom + 2;
      // The axes in the lower left corner are the only other drawing.
      const bool axes = x < 60 && y > view.area.height - 60;
      if (outside && !axes) {
        ASSERT_TRUE(background(x, y)) << x << "," << y;
      }
    }
  }
}

// The work of a picture is bounded: every row and pixel that filling a triangle visits is a
// test, counted over all the faces of all the cells; past the limit the picture fails. A shapes
// grid draws no more cells than its geometry limit allows.
TEST(ModelPicture, WorkIsBoundedPerPicture) {
  const picture::Size size{320, 240};
  picture::Model one;
  one.title = "layers";
  one.meshes.push_back({{{-1, -1, 0}, {1, -1, 0}, {-1, 1, 0}}, {{0, 1, 2}}, {}});
  const auto drawn = picture::draw_model(one, size);
  ASSERT_TRUE(drawn);
  const std::uint64_t tests = drawn->pixel_tests;
  EXPECT_GT(tests, 10'000u);  // a triangle over half the view
  // Whether two pictures are alike above their captions.
  const auto above_caption = static_cast<std::ptrdiff_t>(drawn->view.area.height) * size.width * 3;
  auto same_view = [&](const picture::Image& a, const picture::Image& b) {
    return std::equal(a.rgb.begin(), a.rgb.begin() + above_caption, b.rgb.begin());
  };

  picture::Model ten = one;
  ten.meshes[0].triangles.assign(10, {0, 1, 2});
  const auto within = picture::draw_model(ten, size, false, {10 * tests, 0});
  ASSERT_TRUE(within);
  EXPECT_EQ(within->pixel_tests, 10 * tests);
  EXPECT_TRUE(same_view(within->image, drawn->image));  // the copies lie behind the first
  const auto past = picture::draw_model(ten, size, false, {10 * tests - 1, 0});
  ASSERT_FALSE(past);
  EXPECT_EQ(past.error(), "too much to draw at 320x240: its faces cover more than " +
                              picture::grouped(10 * tests - 1) + " pixels in all, the picture's "
                              "76,800 over " + picture::grouped((10 * tests - 1) / 76'800) + " times");

  // Three shapes, each moving a corner inwards (the box stays the model's).
  picture::Model shaped = one;
  for (const char* name : {"a", "b", "c"}) shaped.shapes.push_back({name, 0, {0}, {{-0.5f, -0.5f, 0}}});
  const auto grid = picture::draw_model(shaped, size, true);
  ASSERT_TRUE(grid);
  EXPECT_TRUE(picture::draw_model(shaped, size, true, {grid->pixel_tests, 0}));
  EXPECT_FALSE(picture::draw_model(shaped, size, true, {grid->pixel_tests - 1, 0}));
  // Or 8 times the picture's pixels, when that is more.
  EXPECT_TRUE(picture::draw_model(shaped, size, true, {grid->pixel_tests - 1, 8}));

  // Geometry for two cells of 4 vertices and faces: the base and shape "a", as the grid of a
  // model of that one shape draws them (the caption aside).
  const auto capped = picture::draw_model(shaped, size, true, {std::uint64_t{1} << 28, 8, 8});
  picture::Model first = shaped;
  first.shapes.resize(1);
  const auto two = picture::draw_model(first, size, true);
  ASSERT_TRUE(capped && two);
  EXPECT_TRUE(same_view(capped->image, two->image));
  EXPECT_FALSE(same_view(grid->image, two->image));
}

TEST(ModelPicture, JointsWhereTheBonesAre) {
  // The same three joints at three corners of the cube, given as world positions, or as local
  // positions composed along the parents (bone 0 turned 90 degrees about y).
  const Quaternion quarter_y{0, 0.70710678f, 0, 0.70710678f}, none{0, 0, 0, 1};
  struct Case {
    const char* name;
    std::uint8_t flags;
    std::vector<StrovalBone> bones;
  } cases[] = {
      {"world",
       0x01,
       {{"a", 0, -1, {-1, 1, 1}, quarter_y, {}, none, {}},
        {"b", 0, 0, {-1, 1, -1}, quarter_y, {}, none, {}},
        {"c", 0, 1, {-1, -1, -1}, quarter_y, {}, none, {}}}},
      {"local",
       0x02,
       {{"a", 0, -1, {}, none, {-1, 1, 1}, quarter_y, {}},
        {"b", 0, 0, {}, none, {2, 0, 0}, none, {}},
        {"c", 0, 1, {}, none, {0, -2, 0}, none, {}}}},
  };
  const picture::Size size{320, 240};
  const auto bare = picture::draw_model(picture_of_asset(cube(), "cube"), size).value();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StrovalAsset asset = cube();
    asset.bone_flags = c.flags;
    asset.bones = c.bones;
    const auto drawn = picture::draw_model(picture_of_asset(asset, "cube"), size).value();
    for (const auto& [x, y, z] :
         {std::tuple{-1, 1, 1}, std::tuple{-1, 1, -1}, std::tuple{-1, -1, -1}}) {
      const Pixel joint = project(drawn.view, x, y, z);
      const int px = static_cast<int>(joint.x), py = static_cast<int>(joint.y);
      EXPECT_TRUE(bone_coloured(drawn.image.at(px, py))) << x << "," << y << "," << z;
      EXPECT_FALSE(bone_coloured(bare.image.at(px, py)));
    }
    // Away from the bones the pictures are alike.
    EXPECT_EQ(drawn.image.at(200, 120), bare.image.at(200, 120));
  }
}

TEST(AnimationPicture, KeyDotsOfOneCurve) {
  PravexAsset asset;
  asset.presence = 0;
  asset.frame_count = 20;
  asset.blend_shapes.emplace();
  asset.blend_shapes->shapes = {{"smile", {{0, 0, {}}, {10, 1, {}}, {20, 0.25f, {}}}, {}}};
  const auto bytes = build(asset);
  norvik::io::MemorySource source(bytes);
  const auto animation = pravex::read(source);
  ASSERT_TRUE(animation) << norvik::io::describe(animation.error());

  const auto picture = picture_animation(*animation, source, "smile.pravex");
  ASSERT_TRUE(picture) << norvik::io::describe(picture.error());
  const auto drawn = picture::draw_animation(*picture, {640, 480});
  ASSERT_EQ(drawn.plots.size(), 1u);
  const picture::Plot& plot = drawn.plots[0];
  EXPECT_TRUE(plot.weight);
  EXPECT_EQ(plot.panel, "blend shape smile");
  EXPECT_EQ((std::pair{plot.first_frame, plot.last_frame}), (std::pair{0u, 20u}));
  EXPECT_EQ((std::pair{plot.low, plot.high}), (std::pair{0.0f, 1.0f}));
  const picture::Rect& a = plot.area;
  ASSERT_GT(a.width, 100);
  ASSERT_GT(a.height, 40);
  auto at = [&](float frame, float value) {
    const float x = static_cast<float>(a.x) + frame * static_cast<float>(a.width - 1) / 20;
    const float y = static_cast<float>(a.y) + (1 - value) * static_cast<float>(a.height - 1);
    return drawn.image.at(static_cast<int>(x), static_cast<int>(y));
  };
  // One colour at every key, and only there: not on the line between two keys, nor on the
  // empty lane.
  const Rgb key = at(0, 0);
  EXPECT_EQ(at(10, 1), key);
  EXPECT_EQ(at(20, 0.25f), key);
  EXPECT_NE(at(5, 0.5f), key);
  EXPECT_NE(at(5, 0.5f), at(5, 1));
  EXPECT_EQ(at(5, 1), (Rgb{255, 255, 255}));
  EXPECT_EQ(at(15, 0), (Rgb{255, 255, 255}));
}

// ---- Sources and their Vorn outputs look the same --------------------------------------------

// The bytes of a tree whose runs are read from `source`, as another tool would see them.
std::vector<std::byte> through_file(const norvik::vorn::VornFile& tree, norvik::io::ByteSource& source) {
  norvik::io::MemorySink sink;
  norvik::io::BufferedWriter out(sink);
  EXPECT_TRUE(norvik::vorn::encode(tree, out, &source) && out.flush());
  return std::move(sink.bytes);
}
std::vector<std::byte> through_file(const norvik::model::model_file_type_vorn::Tree& tree,
                                    norvik::io::ByteSource& source, const norvik::model::Model& model) {
  norvik::io::MemorySink sink;
  norvik::io::BufferedWriter out(sink);
  EXPECT_TRUE(norvik::model::model_file_type_vorn::encode(tree, model, source, out) && out.flush());
  return std::move(sink.bytes);
}
// The picture of a Vorn file's bytes.
norvik::io::IoResult<PictureSubject> picture_of_bytes(std::span<const std::byte> bytes, std::string title) {
  norvik::io::MemorySource source(bytes);
  return picture_of(source, std::move(title));
}

const std::filesystem::path samples = AMBREL_SAMPLES_DIR;

TEST(Pictures, SourceAndVornOutputAlike) {
  const picture::Size size{400, 300};
  auto model_source = norvik::io::FileSource::open(samples / "hero.stroval");
  ASSERT_TRUE(model_source);
  auto model = stroval::read(*model_source);
  ASSERT_TRUE(model);
  const auto model_tree = norvik::model::model_file_type_vorn::build_tree(*model);
  ASSERT_TRUE(model_tree);
  auto subject = picture_of_bytes(through_file(*model_tree, *model_source, *model), "hero");
  ASSERT_TRUE(subject);
  const auto model_picture = picture_model(*model, *model_source, "hero");
  ASSERT_TRUE(model_picture);
  for (const bool shapes : {false, true}) {
    EXPECT_EQ(picture::draw_model(std::get<picture::Model>(*subject), size, shapes)->image.rgb,
              picture::draw_model(*model_picture, size, shapes)->image.rgb);
  }

  auto animation_source = norvik::io::FileSource::open(samples / "walk.pravex");
  ASSERT_TRUE(animation_source);
  auto animation = pravex::read(*animation_source);
  ASSERT_TRUE(animation);
  subject = picture_of_bytes(through_file(norvik::animation::animation_file_type_vorn::build_tree(*animation),
                                          *animation_source),
                             "walk");
  ASSERT_TRUE(subject);
  const auto animation_picture = picture_animation(*animation, *animation_source, "walk");
  ASSERT_TRUE(animation_picture);
  EXPECT_EQ(picture::draw_animation(std::get<picture::Animation>(*subject), size).image.rgb,
            picture::draw_animation(*animation_picture, size).image.rgb);

  EXPECT_FALSE(picture_of_bytes(through_file(norvik::vorn::VornFile{}, *animation_source), "empty"));
}

// A Vorn curve's keys pair its frames with its values as stored, in the file's order; values of
// another type than the component's (a string among them) make a curve without keys.
TEST(Pictures, VornCurveKeysFromTheValuesAsStored) {
  using norvik::vorn::VornNode;
  using norvik::vorn::VornNodeId;
  using norvik::vorn::VornPropertyType;
  VornNode root = VornNode::root();
  VornNode& anim = root.add_node(VornNodeId::Animation);
  auto curve = [&](const char* component) -> VornNode& {
    VornNode& node = anim.add_node(VornNodeId::Curve);
    node.create_property(VornPropertyType::String, "nn").push("hip");
    node.create_property(VornPropertyType::String, "kp").push(component);
    auto& frames = node.create_property(VornPropertyType::Byte, "kb");
    frames.push(std::uint8_t{7});
    frames.push(std::uint8_t{2});
    return node;
  };
  auto& tx = curve("tx").create_property(VornPropertyType::Float, "kv");
  tx.push(0.5f);
  tx.push(-1.0f);
  tx.push(9.0f);  // a value beyond the frames
  curve("ty").create_property(VornPropertyType::String, "kv").push("not a number");
  norvik::vorn::VornFile file;
  file.push(std::move(root));
  norvik::io::MemorySource none(std::span<const std::byte>{});
  const auto subject = picture_of_bytes(through_file(file, none), "keys");
  ASSERT_TRUE(subject) << norvik::io::describe(subject.error());
  const auto& bones = std::get<picture::Animation>(*subject).bones;
  ASSERT_EQ(bones.size(), 1u);
  ASSERT_EQ(bones[0].tracks.size(), 1u);
  const auto& components = bones[0].tracks[0].components;
  ASSERT_EQ(components.size(), 2u);
  ASSERT_EQ(components[0].size(), 2u);
  EXPECT_EQ((std::pair{components[0][0].frame, components[0][0].value}), (std::pair{7u, 0.5f}));
  EXPECT_EQ((std::pair{components[0][1].frame, components[0][1].value}), (std::pair{2u, -1.0f}));
  EXPECT_TRUE(components[1].empty());
}

}  // namespace
}  // namespace ambrel::inspect
