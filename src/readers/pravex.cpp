/*
 * Decodes one animation in a single forward pass: header, bone names, bone modifiers, key blocks
 * bone by bone, notifications, then an optional blend-shape block. The sections carry no offsets,
 * so each must be consumed to its last byte before the next is read, and the header comes first
 * because it sets the widths and the sections present. All curves go into one list in that order.
 * Keys of bones and blend shapes are gone through for their frame range but stay in the source,
 * the curve holding only their position; notification frames are copied. Errors gain the name of
 * the enclosing item on their way out.
 */
#include "ambrel/pravex.hpp"

#include <algorithm>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "reader_support.hpp"

namespace pravex {
namespace {

using namespace ambrel::readers;
using norvik::Quaternion;
using norvik::Vector3;
using norvik::animation::Animation;
using norvik::animation::Curve;
using norvik::animation::CurveAttribute;
using norvik::animation::CurveMode;
using norvik::animation::CurveModeOverride;
using norvik::io::BufferedReader;
using norvik::io::IoResult;
using norvik::io::IoStatus;

// read_key_block takes sizeof(V) as the size of a value in the file, so padding in either type
// would shift every read after the first key.
static_assert(sizeof(Vector3) == 12 && sizeof(Quaternion) == 16, "values are read as packed floats");

// Bits of Header::presence. The first three each announce one key block in every bone, so 0x05
// means a translation block and then a scale block per bone. Blend shapes have no bit here; their
// marker announces them.
constexpr std::uint8_t has_translation = 0x01;
constexpr std::uint8_t has_rotation = 0x02;
constexpr std::uint8_t has_scale = 0x04;
constexpr std::uint8_t has_notifications = 0x40;

struct Header {
  std::uint8_t animation_type;
  std::uint8_t animation_flags;
  std::uint8_t presence;
  float frame_rate;
  std::uint32_t frame_count;
  std::uint32_t bone_count;
  std::uint8_t modifier_count;
  // Counts only when presence has has_notifications; otherwise it is ignored, whatever its value.
  std::uint32_t notification_count;
};

IoResult<Header> read_header(BufferedReader& in) {
  // All 36 bytes are taken, the uninterpreted ones too, because the bone names start right behind
  // them.
  auto record = read_record<36>(in, "header");
  if (!record) return std::unexpected(std::move(record.error()));
  const auto& bytes = *record;
  // Bytes 0-9 (identification) and the reserved bytes 13-15 and 29-31 are not interpreted.
  return Header{
      .animation_type = load_le<std::uint8_t>(&bytes[10]),
      .animation_flags = load_le<std::uint8_t>(&bytes[11]),
      .presence = load_le<std::uint8_t>(&bytes[12]),
      .frame_rate = load_le<float>(&bytes[16]),
      .frame_count = load_le<std::uint32_t>(&bytes[20]),
      .bone_count = load_le<std::uint32_t>(&bytes[24]),
      .modifier_count = load_le<std::uint8_t>(&bytes[28]),
      .notification_count = load_le<std::uint32_t>(&bytes[32]),
  };
}

// Every byte value maps to a mode, so a modifier's type cannot fail. The fallback differs from
// translation_mode: type 3 is Relative here and Absolute there.
CurveMode override_mode(std::uint8_t type) noexcept {
  return type == 0 ? CurveMode::Absolute : type == 1 ? CurveMode::Additive : CurveMode::Relative;
}

CurveMode translation_mode(std::uint8_t type) noexcept {
  return type == 1 ? CurveMode::Additive : type == 2 ? CurveMode::Relative : CurveMode::Absolute;
}

// A relative animation has absolute rotations and scales.
CurveMode rotation_and_scale_mode(std::uint8_t type) noexcept {
  return type == 1 ? CurveMode::Additive : CurveMode::Absolute;
}

const char* block_name(CurveAttribute attribute) noexcept {
  switch (attribute) {
    case CurveAttribute::Translation: return "translation";
    case CurveAttribute::Rotation: return "rotation";
    default: return "scale";
  }
}

// The keys of one curve, `size` bytes each with a frame of `FrameWidth` bytes at their start:
// checked and gone through for the smallest and largest frame, then left where they are (the
// curve's run).
template <std::size_t FrameWidth, std::size_t Size>
IoStatus read_keys(BufferedReader& in, std::uint32_t count, Curve& curve, const std::string& what) {
  // Comes before the run is recorded and any key is decoded; the error names the key that is
  // missing.
  if (auto missing = short_run(in, count, Size)) return failed(missing->error, what, missing->entry);
  // The run must be recorded before read_entries, which moves in.offset() past the keys.
  curve.keys = {in.offset(), count, Size, Size};
  curve.frame_width = FrameWidth;
  curve.value_offset = FrameWidth;
  // Keys need not be in frame order: frames 7, 3, 9 give first 3 and last 9. Starting at the
  // largest number lets the first key replace it.
  std::uint32_t first = std::numeric_limits<std::uint32_t>::max(), last = 0;
  auto status = read_entries<Size>(
      in, count, 0,
      [&](const std::byte* bytes) {
        // Cleared for each key, since a frame narrower than 4 bytes fills only part of the number
        // and the rest must be 0.
        std::uint32_t frame = 0;
        std::memcpy(&frame, bytes, FrameWidth);
        first = std::min(first, frame);
        last = std::max(last, frame);
      },
      [&](norvik::io::IoError& error, std::size_t k) { return failed(error, what, k); });
  if (!status) return status;
  // Without keys, first would still be the largest number.
  curve.first_frame = count == 0 ? 0 : first;
  curve.last_frame = last;
  return {};
}

// One key block of one bone: a key count, then its keys, each a frame and a value of type V. A
// block with keys becomes a curve appended to `curves`.
template <class V>
IoStatus read_key_block(BufferedReader& in, std::uint32_t frame_width, SharedNames& bone_names,
                        std::uint32_t bone, CurveAttribute attribute, CurveMode mode,
                        std::vector<Curve>& curves) {
  const char* block = block_name(attribute);
  // The key count is as wide as a frame number, not a fixed 4 bytes.
  auto count = in.read_uint(frame_width);
  if (!count) return failed(count.error(), std::string(block) + " key count");
  // A bone with an empty block gets no curve, and its shared name is not made for it.
  if (*count == 0) return {};
  Curve curve(bone_names[bone], attribute, mode);
  const std::string what = std::string(block) + " key";
  // Turns the run-time width into a compile-time one, so that read_keys has a fixed key size: a
  // 1-byte frame with a Vector3 becomes read_keys<1, 13>.
  auto status = with_width(frame_width, [&](auto width) {
    constexpr std::size_t frame = decltype(width)::value;
    return read_keys<frame, frame + sizeof(V)>(in, *count, curve, what);
  });
  if (!status) return status;
  curves.push_back(std::move(curve));
  return {};
}

// Notifications grouped by name, one curve per name in order of first appearance; every
// occurrence adds its frame, duplicates included.
IoStatus read_notifications(BufferedReader& in, std::uint32_t count, std::uint32_t frame_width,
                            std::vector<Curve>& curves) {
  std::vector<Curve> grouped;
  // Holds positions in grouped, not pointers, because adding a curve may move the others.
  std::unordered_map<std::string, std::size_t> index_of;
  std::string name;
  for (std::uint32_t n = 0; n < count; ++n) {
    std::uint32_t frame = 0;
    auto status = in.read(&frame, frame_width);
    if (status) status = in.read_name(name);
    if (!status) return failed(status.error(), "notification", n);
    // The size before the insertion is the slot that emplace_back fills next, so a new name and
    // its curve agree.
    const auto [entry, added] = index_of.try_emplace(name, grouped.size());
    if (added) {
      Curve& curve = grouped.emplace_back(name, CurveAttribute::Notification, CurveMode::Absolute);
      // Starts the minimum at a real frame, so that the std::min below compares only frames of
      // this name.
      curve.first_frame = frame;
    }
    Curve& curve = grouped[entry->second];
    curve.frames.push_back(frame);
    curve.first_frame = std::min(curve.first_frame, frame);
    curve.last_frame = std::max(curve.last_frame, frame);
  }
  // Appended only once every entry is read, so a failure leaves curves as it was.
  curves.insert(curves.end(), std::make_move_iterator(grouped.begin()),
                std::make_move_iterator(grouped.end()));
  return {};
}

// The optional block: the names, then for each name its weight keys.
IoStatus read_blend_shapes(BufferedReader& in, std::vector<Curve>& curves) {
  // Each name takes at least its 0 byte and its key count.
  auto block = read_blend_shape_names(in, 5, 0);
  if (!block) return std::unexpected(std::move(block.error()));
  if (!*block) return {};
  const NameList& names = **block;
  for (std::size_t i = 0; i < names.size(); ++i) {
    // Counts and frames in this block are 4 bytes wide whatever the header's frame count.
    auto count = in.read_le<std::uint32_t>();
    if (!count) return failed(count.error(), "blend-shape block, key count of name", i);
    // The count is already consumed, so the next name's count follows directly.
    if (*count == 0) continue;
    Curve curve(norvik::text::SharedText(names[i]), CurveAttribute::BlendShape, CurveMode::Absolute);
    // frame (u32), weight (f32), then 8 bytes that carry nothing for us
    auto status = read_keys<4, 16>(in, *count, curve, "key");
    if (!status) return failed(status.error(), "blend-shape block, name", i);
    curves.push_back(std::move(curve));
  }
  return {};
}

}  // namespace

IoResult<Animation> read(norvik::io::ByteSource& source, std::size_t buffer_size) {
  BufferedReader in(source, buffer_size);
  auto header = read_header(in);
  if (!header) return std::unexpected(std::move(header.error()));
  const Header& h = *header;
  // Used for key frames, key counts and notification frames alike; bone_width serves the
  // modifiers' bone indices.
  const std::uint32_t frame_width = width_for(h.frame_count);
  const std::uint32_t bone_width = width_for(h.bone_count);

  // Every bone takes at least its name's 0 byte, its skipped byte and a key count per announced
  // block; every modifier its index and type; every notification its frame and name's 0 byte.
  const std::uint64_t blocks = std::uint64_t{(h.presence & has_translation) != 0} +
                               std::uint64_t{(h.presence & has_rotation) != 0} +
                               std::uint64_t{(h.presence & has_scale) != 0};
  // With 10 bones, two blocks and 2-byte frames this is 10 × (2 + 4) = 60 bytes; 3 modifiers with
  // 1-byte indices add 6. The sums stop at the largest number, so huge counts cannot wrap round to
  // a small total.
  std::uint64_t least = bytes_of(h.bone_count, 2 + blocks * frame_width);
  least = sum_of(least, bytes_of(h.modifier_count, bone_width + 1));
  if (h.presence & has_notifications) {
    least = sum_of(least, bytes_of(h.notification_count, frame_width + 1));
  }
  if (auto status = expect_at_least(in, least, "header"); !status) {
    return std::unexpected(std::move(status.error()));
  }

  Animation animation(h.frame_rate, (h.animation_flags & 0x01) != 0);

  auto bone_names = read_names(in, h.bone_count, "bone name");
  if (!bone_names) return std::unexpected(std::move(bone_names.error()));

  // Refers to bone_names, which must outlive it. Modifiers and curves share it, so a bone named by
  // both has one text.
  SharedNames shared_bone_names(*bone_names);
  animation.mode_overrides.reserve(h.modifier_count);
  for (std::uint32_t m = 0; m < h.modifier_count; ++m) {
    // Taken before the reads, so that a bad index is reported where its modifier starts.
    const std::uint64_t at = in.offset();
    std::uint32_t bone = 0;
    std::uint8_t type = 0;
    auto status = in.read(&bone, bone_width);
    if (status) status = in.read(&type, 1);
    if (!status) return failed(status.error(), "bone modifier", m);
    // Must precede the lookup below, as neither SharedNames nor NameList checks its index. With 5
    // bones, index 5 is already refused.
    if (bone >= h.bone_count) {
      auto error = index_out_of_range("bone index", bone, "bone count", h.bone_count, at);
      return failed(error, "bone modifier", m);
    }
    animation.mode_overrides.push_back(CurveModeOverride{
        .name = shared_bone_names[bone],
        .mode = override_mode(type),
        .override_translation = true,
        .override_rotation = false,
        .override_scale = false,
    });
  }

  // One type sets the modes for the whole animation: type 2 makes translations Relative but
  // rotations and scales Absolute.
  const CurveMode translation = translation_mode(h.animation_type);
  const CurveMode rotation_and_scale = rotation_and_scale_mode(h.animation_type);
  for (std::uint32_t b = 0; b < h.bone_count; ++b) {
    // Each bone opens with a byte that is not used; it is there even when no block is announced.
    auto status = in.skip(1);
    // The blocks follow in this fixed order, and the first failure skips the rest, so that one
    // exit below names the bone.
    if (status && (h.presence & has_translation)) {
      status = read_key_block<Vector3>(in, frame_width, shared_bone_names, b,
                                       CurveAttribute::Translation, translation, animation.curves);
    }
    if (status && (h.presence & has_rotation)) {
      status = read_key_block<Quaternion>(in, frame_width, shared_bone_names, b,
                                          CurveAttribute::Rotation, rotation_and_scale,
                                          animation.curves);
    }
    if (status && (h.presence & has_scale)) {
      status = read_key_block<Vector3>(in, frame_width, shared_bone_names, b,
                                       CurveAttribute::Scale, rotation_and_scale,
                                       animation.curves);
    }
    if (!status) return failed(status.error(), "bone", b);
  }

  if ((h.presence & has_notifications) && h.notification_count != 0) {
    if (auto status = read_notifications(in, h.notification_count, frame_width, animation.curves);
        !status) {
      return std::unexpected(std::move(status.error()));
    }
  }

  // Has to come last: looking for the marker consumes up to 8 bytes even when there is no block.
  if (auto status = read_blend_shapes(in, animation.curves); !status) {
    return std::unexpected(std::move(status.error()));
  }
  return animation;
}

}  // namespace pravex
