/*
 * Builds small Pravex files in memory, reads them back and checks what the reader reports, both
 * for good files and for broken ones. A test fills in a `PravexAsset`, `build` turns it into
 * bytes, and `read_ok` or `read_error` passes those to `read_pravex`. Successful reads are mostly
 * reduced to a list of `CurveShape`, so a single comparison covers names, attributes, modes,
 * frames and curve order. A curve describes where its keys lie and does not hold them, so the
 * bytes must stay alive and be passed along whenever frames or values are looked up.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <vector>

#include "reader_test_support.hpp"

namespace ambrel::test {
namespace {

using namespace asset_builder;
using norvik::animation::Animation;
using norvik::animation::Curve;
using norvik::animation::CurveAttribute;
using norvik::animation::CurveMode;
using norvik::io::IoErrorKind;

// A failed read records a test failure and yields an empty animation instead of stopping, so
// callers that index into the result first need an ASSERT on its size or must use `at`.
Animation read_ok(std::span<const std::byte> bytes, std::size_t buffer_size = 8192) {
  return expect_read(read_pravex(bytes, buffer_size), Animation(0, false));
}

// If the read unexpectedly succeeds, this records a failure and returns a default error, so the
// caller's own checks still run.
norvik::io::IoError read_error(const PravexAsset& asset) { return expect_failure(read_pravex(build(asset))); }

// (name, attribute, mode, frames) of each curve: the shape of an animation in one comparable value.
struct CurveShape {
  std::string name;
  CurveAttribute attribute;
  CurveMode mode;
  std::vector<std::uint32_t> frames;
  friend bool operator==(const CurveShape&, const CurveShape&) = default;
  // Lets a failed comparison print names and frames; the enums appear as their numbers.
  friend std::ostream& operator<<(std::ostream& out, const CurveShape& c) {
    out << c.name << '/' << int(c.attribute) << '/' << int(c.mode) << " [";
    for (auto f : c.frames) out << f << ' ';
    return out << ']';
  }
};

// `bytes` must be the same bytes the animation was read from, since the frames are loaded from
// them here.
std::vector<CurveShape> shapes_of(const Animation& animation, std::span<const std::byte> bytes) {
  std::vector<CurveShape> shapes;
  for (const Curve& curve : animation.curves) {
    shapes.push_back({curve.name, curve.attribute, curve.mode, frames_of(curve, bytes)});
  }
  return shapes;
}

// The animation read from `asset`'s file, as curve shapes.
std::vector<CurveShape> shapes_read(const PravexAsset& asset) {
  // Kept in a named variable because it is used twice: once for the read, then again to load the
  // frames.
  const auto bytes = build(asset);
  return shapes_of(read_ok(bytes), bytes);
}

constexpr auto T = CurveAttribute::Translation;
constexpr auto R = CurveAttribute::Rotation;
constexpr auto S = CurveAttribute::Scale;
constexpr auto N = CurveAttribute::Notification;
constexpr auto B = CurveAttribute::BlendShape;
constexpr auto Abs = CurveMode::Absolute;
constexpr auto Add = CurveMode::Additive;
constexpr auto Rel = CurveMode::Relative;

TEST(PravexReader, ReadsEverySectionInOrder) {
  const auto bytes = build(rich_animation());
  const Animation animation = read_ok(bytes);
  EXPECT_EQ(animation.framerate, 24.0f);
  EXPECT_TRUE(animation.looping);

  // Curves come bone by bone in file order, with translation, rotation and scale within a bone,
  // then notifications, then blend shapes. Frames are not sorted or made unique: the rotation of
  // "hip" stays 5, 3, 3.
  const std::vector<CurveShape> expected = {
      {"root", T, Rel, {0, 39}},     {"root", R, Abs, {0, 20}}, {"root", S, Abs, {0}},
      {"hip", R, Abs, {5, 3, 3}},    {"kn\xC3\xA9", T, Rel, {7}}, {"kn\xC3\xA9", S, Abs, {1, 2}},
      {"step", N, Abs, {10, 4, 4}},  {"land", N, Abs, {20}},
      {"smile", B, Abs, {0, 30}},    {"frown", B, Abs, {12}},
  };
  EXPECT_EQ(shapes_of(animation, bytes), expected);

  const auto& c = animation.curves;
  using Values = std::vector<float>;
  EXPECT_EQ(keys_of(c[0], bytes).at(1).value, (Values{4, 5, 6}));
  EXPECT_EQ(keys_of(c[1], bytes).at(1).value, (Values{0.5f, 0.5f, 0.5f, 0.5f}));
  // The third key shares frame 3 with the second, so this shows that a duplicate frame keeps its
  // own value.
  EXPECT_EQ(keys_of(c[3], bytes).at(2).value, (Values{0, 0, 1, 0}));
  EXPECT_EQ(keys_of(c[4], bytes).at(0).value, (Values{-1, -2, -3}));
  EXPECT_EQ(keys_of(c[5], bytes).at(1).value, (Values{3, 3, 3}));
  // The weight is the first of the 12 bytes after the frame; the other 8 carry nothing.
  EXPECT_EQ(keys_of(c[8], bytes), (std::vector<KeyValues>{{0, {0.25f}}, {30, {1.0f}}}));
  // A negative weight comes through without being clamped to zero.
  EXPECT_EQ(keys_of(c[9], bytes), (std::vector<KeyValues>{{12, {-0.5f}}}));

  // Must stop the test on a mismatch, as the lines below index both entries.
  ASSERT_EQ(animation.mode_overrides.size(), 2u);
  EXPECT_EQ(animation.mode_overrides[0].name, "hip");
  EXPECT_EQ(animation.mode_overrides[0].mode, Add);
  EXPECT_EQ(animation.mode_overrides[1].name, "kn\xC3\xA9");
  EXPECT_EQ(animation.mode_overrides[1].mode, Rel);
}

TEST(PravexReader, ModesFollowTheAnimationAndModifierTypes) {
  struct Row {
    std::uint8_t type;
    CurveMode translation, rotation_and_scale, modifier;
  };
  // Type 2 is relative for translation only, while rotation and scale stay absolute. For the
  // values 3 and 200 the two uses part ways: the curves become absolute, but a modifier becomes
  // relative.
  const Row rows[] = {{0, Abs, Abs, Abs}, {1, Add, Add, Add}, {2, Rel, Abs, Rel},
                      {3, Abs, Abs, Rel}, {200, Abs, Abs, Rel}};
  for (const Row& row : rows) {
    SCOPED_TRACE(int(row.type));
    PravexAsset a;
    a.animation_type = row.type;
    a.bones.resize(1);
    a.bones[0].name = "b";
    a.bones[0].translation.keys = {{1, {}}};
    a.bones[0].rotation.keys = {{1, {}}};
    a.bones[0].scale.keys = {{1, {}}};
    // The same number serves as animation type and as modifier type; the modifier points at bone
    // 0.
    a.modifiers = {{0, row.type}};
    const Animation animation = read_ok(build(a));
    ASSERT_EQ(animation.curves.size(), 3u);
    EXPECT_EQ(animation.curves[0].mode, row.translation);
    EXPECT_EQ(animation.curves[1].mode, row.rotation_and_scale);
    EXPECT_EQ(animation.curves[2].mode, row.rotation_and_scale);
    ASSERT_EQ(animation.mode_overrides.size(), 1u);
    const auto& o = animation.mode_overrides[0];
    EXPECT_EQ(o.mode, row.modifier);
    // An override covers translation alone, whatever the modifier type.
    EXPECT_TRUE(o.override_translation);
    EXPECT_FALSE(o.override_rotation);
    EXPECT_FALSE(o.override_scale);
  }
}

// Presence bits decide which blocks every bone has; unknown bits change nothing; the byte before
// the blocks is skipped whatever its value. The blend-shape block after the bones shows that the
// reader ended exactly where the blocks end.
TEST(PravexReader, PresenceFlagsDecideTheKeyBlocks) {
  struct Row {
    std::uint8_t presence;
    std::vector<CurveShape> bone_curves;
  };
  // 0xB8 sets bits 3, 4, 5 and 7. It leaves out bit 6, which announces notifications, and 0xBF
  // adds the three known block bits to it. Bone "b" yields no translation or rotation curve even
  // when those bits are set, because a block without keys makes no curve.
  const Row rows[] = {
      {0x00, {}},
      {0x01, {{"a", T, Abs, {1}}}},
      {0x02, {{"a", R, Abs, {2, 3}}}},
      {0x04, {{"a", S, Abs, {4}}, {"b", S, Abs, {5}}}},
      {0x05, {{"a", T, Abs, {1}}, {"a", S, Abs, {4}}, {"b", S, Abs, {5}}}},
      {0xB8, {}},  // only unknown bits
      {0xBF, {{"a", T, Abs, {1}}, {"a", R, Abs, {2, 3}}, {"a", S, Abs, {4}}, {"b", S, Abs, {5}}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(int(row.presence));
    PravexAsset a;
    a.presence = row.presence;
    a.bones.resize(2);
    a.bones[0] = {"a", 0xFF, {{{1, {1, 1, 1}}}, {}}, {{{2, {}}, {3, {}}}, {}}, {{{4, {}}}, {}}};
    a.bones[1] = {"b", 0x40, {}, {}, {{{5, {}}}, {}}};  // its translation and rotation blocks are empty
    a.blend_shapes.emplace();
    a.blend_shapes->shapes = {{"w", {{9, 1.0f, {}}}, {}}};
    std::vector<CurveShape> expected = row.bone_curves;
    expected.push_back({"w", B, Abs, {9}});
    EXPECT_EQ(shapes_read(a), expected);
  }
}

TEST(PravexReader, NotificationsAreGroupedByNameWithDuplicatesKept) {
  PravexAsset a;
  // Bit 0 announces translation blocks and bit 6 notifications.
  a.presence = 0x41;
  a.bones.resize(1);
  a.bones[0].name = "b";
  a.bones[0].translation.keys = {{0, {}}};
  a.notifications = {{10, "hit"}, {7, "other"}, {4, "hit"}, {4, "hit"}, {0, ""}};
  // Groups follow the first appearance of their name, so "hit" precedes "other" although frame 7
  // lies between its keys. Within a group the file order 10, 4, 4 stays, and an empty name forms a
  // group like any other.
  const std::vector<CurveShape> expected = {
      {"b", T, Abs, {0}}, {"hit", N, Abs, {10, 4, 4}}, {"other", N, Abs, {7}}, {"", N, Abs, {0}}};
  EXPECT_EQ(shapes_read(a), expected);

  // Without bit 6 the count is ignored and no notification is read: the bytes after the bones
  // are taken as the start of the optional block (here: not the marker, so ignored).
  a.presence = 0x01;
  a.declared_notification_count = 5;
  // Eight bytes, as many as the marker has, so there is enough data for a full comparison with it.
  a.damage.trailing = {std::byte{1}, std::byte{'h'}, std::byte{'i'}, std::byte{0}, std::byte{2},
                       std::byte{'h'}, std::byte{'o'}, std::byte{0}};
  EXPECT_EQ(shapes_read(a), (std::vector<CurveShape>{{"b", T, Abs, {0}}}));
}

TEST(PravexReader, OptionalBlockMarker) {
  PravexAsset base;
  base.presence = 0x01;
  base.bones.resize(1);
  base.bones[0].translation.keys = {{3, {}}};
  const std::vector<CurveShape> bones_only = {{"", T, Abs, {3}}};

  PravexBlendBlock block;
  block.shapes = {{"smile", {{1, 0.5f, {}}}, {}}, {"empty", {}, {}}};

  std::vector<std::byte> junk(40, std::byte{0xEE});

  struct Row {
    const char* what;
    std::optional<PravexBlendBlock> block;
    std::vector<std::byte> trailing;
    bool blend_curve;
  };
  PravexBlendBlock not_marker = block;
  // Differs from the marker in the last byte only, which shows that all eight bytes must match.
  not_marker.marker = {'D', 'r', 'a', 'v', 'o', 'l', 'n', '\r'};
  const Row rows[] = {
      {"ends after the bones", std::nullopt, {}, false},
      {"the marker's first seven bytes", std::nullopt, bytes_of("Dravoln"), false},
      {"eight bytes that are not the marker, then anything", not_marker, junk, false},
      {"the marker and its block", block, {}, true},
      {"the marker, its block, then junk", block, junk, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    PravexAsset a = base;
    a.blend_shapes = row.block;
    a.damage.trailing = row.trailing;
    auto expected = bones_only;
    if (row.blend_curve) expected.push_back({"smile", B, Abs, {1}});  // "empty" has no keys
    EXPECT_EQ(shapes_read(a), expected);
  }

  // After the marker the block must be complete.
  PravexAsset a = base;
  a.damage.trailing = junk;
  // Overwrites the first 8 of the 40 junk bytes, without the literal's closing 0. The 32 bytes
  // left do not form a complete block, so the read runs out of data, whereas the same junk without
  // a marker is ignored.
  std::memcpy(a.damage.trailing.data(), "Dravoln\n", 8);
  EXPECT_EQ(read_error(a).kind, IoErrorKind::EndOfData);
}

TEST(PravexReader, InvalidUtf8InAnyNameFails) {
  // In order: a byte that never occurs in UTF-8, a continuation byte without a lead, an overlong
  // form of '/', an encoded surrogate, and a three-byte sequence cut after two.
  for (const char* bad : {"\xFF", "a\x80", "\xC0\xAF", "\xED\xA0\x80", "ok\xE2\x82"}) {
    for (int where = 0; where < 3; ++where) {
      SCOPED_TRACE(::testing::Message() << "name kind " << where << ", bytes " << bad);
      PravexAsset a = rich_animation();
      const char* context = "";
      // The positions in the contexts count from 0, and each case spoils a name other than the
      // first, so a context stuck at 0 would be noticed.
      switch (where) {
        case 0: a.bones[1].name = bad; context = "bone name 1"; break;
        case 1: a.notifications[2].name = bad; context = "notification 2"; break;
        case 2: a.blend_shapes->shapes[1].name = bad; context = "blend-shape block, name 1"; break;
      }
      const auto error = read_error(a);
      EXPECT_EQ(error.kind, IoErrorKind::InvalidData) << explain(error);
      EXPECT_EQ(error.context, context);
      EXPECT_EQ(error.message, "name is not valid UTF-8");
    }
  }
}

TEST(PravexReader, ModifierBoneIndexMustBeBelowTheBoneCount) {
  PravexAsset a = rich_animation();
  // Index 2 is the highest allowed and must pass, so the error has to name the second modifier,
  // whose index equals the count.
  a.modifiers = {{2, 0}, {3, 1}};  // three bones
  const auto error = read_error(a);
  EXPECT_EQ(error.kind, IoErrorKind::InvalidData);
  EXPECT_EQ(error.context, "bone modifier 1");
  EXPECT_EQ(error.message, "bone index 3 is not below the bone count 3");
  // 36-byte header, names "root" "hip" "kné" (5 + 4 + 5 bytes), first modifier 2 bytes
  EXPECT_EQ(error.offset, 36u + 14u + 2u);
}

// Where a cut file ends decides the error's offset and context.
TEST(PravexReader, ErrorsNameTheItemAndItsOffset) {
  // The translation count at 55 takes one byte and a key takes 13, one for the frame and 12 for
  // three floats, so keys start at 56 and 69. A cut at 60 leaves 60 - 56 = 4 bytes of key 0, and
  // one at 72 leaves 3 of key 1. The header is needed whole, so a cut at 20 reports offset 0.
  const auto full = build(rich_animation());
  // header 36 | names 36-49 | modifiers 50-53 | root: skip 54, T count 55, keys 56-81, ...
  const Cut cuts[] = {
      {20, "header", 0, "end of data (needed 36 bytes, 20 left)"},
      {38, "bone name 0", 36, "end of data inside a name (2 bytes without the closing 0 byte)"},
      {52, "bone modifier 1", 52, "end of data (needed 1 byte, 0 left)"},
      {54, "bone 0", 54, "end of data (needed 1 byte, 0 left)"},
      {55, "bone 0, translation key count", 55, "end of data (needed 1 byte, 0 left)"},
      // a key (frame and value) is one entry: its offset is that of its frame
      {60, "bone 0, translation key 0", 56, "end of data (needed 13 bytes, 4 left)"},
      {72, "bone 0, translation key 1", 69, "end of data (needed 13 bytes, 3 left)"},
  };
  // The lambda supplies the default buffer size, which a plain function pointer would not carry. A
  // cut that reads successfully ends the loop, leaving later cuts unchecked.
  expect_cut_errors(full, cuts, [](auto bytes) { return read_pravex(bytes); });
}

}  // namespace
}  // namespace ambrel::test
