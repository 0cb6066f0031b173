#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <limits>

#include "norvik/platform/resources.hpp"
#include "norvik/vorn/vorn_reader.hpp"
#include "reader_test_support.hpp"

namespace ambrel::test {
namespace {

using namespace asset_builder;
using norvik::io::IoErrorKind;

// A file cut at every byte either fails with end of data or, when the cut falls where the
// optional blend-shape block may still be missing (before its 8-byte marker is complete),
// reads as the file without that block. With a 1-byte buffer every field crosses a refill.
template <class Asset, class Read>
void check_every_prefix(Asset asset, Read read) {
  const auto full = build(asset);
  Asset without_block = asset;
  without_block.blend_shapes.reset();
  const std::size_t block_start = build(without_block).size();
  ASSERT_LT(block_start, full.size());

  for (std::size_t buffer_size : {std::size_t{8192}, std::size_t{1}}) {
    SCOPED_TRACE(buffer_size);
    const auto whole = read(std::span(full), buffer_size);
    ASSERT_TRUE(whole.has_value());
    const auto short_bytes = build(without_block);
    const auto short_form = read(std::span(short_bytes), buffer_size);
    ASSERT_TRUE(short_form.has_value());
    const std::string expected_short = dump(*short_form, short_bytes);
    EXPECT_NE(dump(*whole, full), expected_short);

    for (std::size_t cut = 0; cut < full.size(); ++cut) {
      const auto prefix = std::span(full).first(cut);
      const auto result = read(prefix, buffer_size);
      if (cut >= block_start && cut < block_start + 8) {
        ASSERT_TRUE(result.has_value()) << "cut at " << cut << ": " << explain(result.error());
        ASSERT_EQ(dump(*result, prefix), expected_short) << "cut at " << cut;
      } else {
        ASSERT_FALSE(result.has_value()) << "cut at " << cut;
        ASSERT_EQ(result.error().kind, IoErrorKind::EndOfData)
            << "cut at " << cut << ": " << explain(result.error());
        ASSERT_LE(result.error().offset.value_or(cut + 1), cut) << "cut at " << cut;
      }
    }
  }
}

TEST(ReaderRobustness, PravexCutAtEveryByte) {
  check_every_prefix(rich_animation(), [](std::span<const std::byte> bytes, std::size_t buffer) {
    return read_pravex(bytes, buffer);
  });
}

TEST(ReaderRobustness, StrovalCutAtEveryByte) {
  check_every_prefix(rich_model(), [](std::span<const std::byte> bytes, std::size_t buffer) {
    return read_stroval(bytes, buffer);
  });
}

// Every byte of a valid file changed to +1, -1 and 0: whatever the reader makes of it, it
// returns a value or an error about the data, and never crashes (run under the sanitizers too).
// What it accepts it has checked completely: the output is then written from the same bytes
// without an error, and reads back as a valid Vorn file.
TEST(ReaderRobustness, ChangedBytesGiveAValueOrADataError) {
  const auto pravex_bytes = build(rich_animation());
  const auto stroval_bytes = build(rich_model());
  std::size_t accepted = 0;
  for (const auto* original : {&pravex_bytes, &stroval_bytes}) {
    const bool is_pravex = original == &pravex_bytes;
    for (std::size_t at = 0; at < original->size(); ++at) {
      for (int change : {+1, -1, 0}) {
        auto bytes = *original;
        bytes[at] = change == 0 ? std::byte{0} : static_cast<std::byte>(std::to_integer<int>(bytes[at]) + change);
        SCOPED_TRACE(::testing::Message() << (is_pravex ? "pravex" : "stroval") << " byte " << at
                                          << " changed by " << change);
        norvik::io::MemorySource source(bytes);
        std::optional<norvik::io::IoError> error;
        norvik::io::IoResult<std::vector<std::byte>> output;
        if (is_pravex) {
          auto r = pravex::read(source);
          if (!r) error = r.error();
          else output = written(*r, source);
        } else {
          auto r = stroval::read(source);
          if (!r) error = r.error();
          else output = written(*r, source);
        }
        if (error) {
          ASSERT_NE(error->kind, IoErrorKind::Os) << explain(*error);
          continue;
        }
        ++accepted;
        ASSERT_TRUE(output.has_value()) << explain(output.error());
        const auto back = norvik::vorn::read_memory(*output);
        ASSERT_TRUE(back.has_value()) << explain(back.error());
      }
    }
  }
  EXPECT_GT(accepted, 0u);
}

constexpr std::uint32_t huge = 4'000'000'000u;
constexpr std::uint64_t huger = std::numeric_limits<std::uint64_t>::max();

// A small file that declares about four billion entries of some kind fails with end of data at
// once, without reserving memory for the entries it claims.
TEST(ReaderRobustness, HostileCountsFailQuicklyWithoutClaimingMemory) {
  // Zero bytes after the real content read as empty names and zero counts; every file is cut
  // to 100 bytes.
  const std::vector<std::byte> padding(100, std::byte{0});

  struct Row {
    const char* what;
    std::function<std::vector<std::byte>()> make;
    bool pravex;
  };
  auto pravex_with = [&](std::function<void(PravexAsset&)> change) {
    return [&padding, change] {
      PravexAsset a;
      a.presence = 0x47;
      a.frame_count = 70000;  // four-byte key counts
      a.bones.resize(1);
      a.bones[0].name = "b";
      change(a);
      a.damage.trailing = padding;
      a.damage.truncate_at = 100;
      return build(a);
    };
  };
  auto stroval_with = [&](std::function<void(StrovalAsset&)> change) {
    return [&padding, change] {
      StrovalAsset m;
      m.bones = {{"b", 0, -1}};
      m.meshes.emplace_back().positions = {{1, 2, 3}};
      m.materials = {{"m", 0, "", "", ""}};
      change(m);
      m.damage.trailing = padding;
      m.damage.truncate_at = 100;
      return build(m);
    };
  };
  const Row rows[] = {
      {"pravex bones", pravex_with([](PravexAsset& a) { a.declared_bone_count = huge; }), true},
      {"pravex keys", pravex_with([](PravexAsset& a) { a.bones[0].rotation.declared_count = huge; }), true},
      {"pravex notifications", pravex_with([](PravexAsset& a) { a.declared_notification_count = huge; }), true},
      {"pravex blend-shape names", pravex_with([](PravexAsset& a) {
         a.blend_shapes.emplace().declared_name_count = huger;
       }), true},
      {"pravex blend-shape keys", pravex_with([](PravexAsset& a) {
         a.blend_shapes.emplace().shapes = {{"s", {}, huge}};
       }), true},
      {"stroval bones", stroval_with([](StrovalAsset& m) {
         m.declared_bone_count = huge;  // the names run on into the zero bytes
         m.bones[0].parent = 0;
         m.meshes.clear();
       }), false},
      {"stroval meshes", stroval_with([](StrovalAsset& m) { m.declared_mesh_count = huge; }), false},
      {"stroval vertices", stroval_with([](StrovalAsset& m) { m.meshes[0].declared_vertex_count = huge; }), false},
      {"stroval wide vertices", stroval_with([](StrovalAsset& m) {
         m.mesh_flags = 0x06;
         m.meshes[0].layer_count = 255;
         m.meshes[0].maximum_influence = 255;
         m.meshes[0].positions.clear();
         m.meshes[0].declared_vertex_count = huge;
       }), false},
      {"stroval faces", stroval_with([](StrovalAsset& m) { m.meshes[0].declared_face_count = huge; }), false},
      {"stroval materials", stroval_with([](StrovalAsset& m) { m.declared_material_count = huge; }), false},
      {"stroval blend-shape names", stroval_with([](StrovalAsset& m) {
         m.blend_shapes.emplace().declared_name_count = huger;
       }), false},
  };
  const std::uint64_t peak_before = norvik::platform::peak_resident_bytes();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const auto bytes = row.make();
    ASSERT_EQ(bytes.size(), 100u);
    const auto start = std::chrono::steady_clock::now();
    std::optional<norvik::io::IoError> error;
    if (row.pravex) {
      auto r = read_pravex(bytes);
      if (!r) error = r.error();
    } else {
      auto r = read_stroval(bytes);
      if (!r) error = r.error();
    }
    const auto elapsed = std::chrono::steady_clock::now() - start;
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->kind, IoErrorKind::EndOfData) << explain(*error);
    EXPECT_LT(elapsed, std::chrono::milliseconds(250));
  }
  // Reserving for the claimed entries would take gigabytes; a few MB is noise.
  const std::uint64_t peak_after = norvik::platform::peak_resident_bytes();
  EXPECT_LT(peak_after - peak_before, 8u << 20);
}

// A count over a long run of zero bytes reads as that many empty names. Names are held
// compactly until their entries are read, so such a file costs a small multiple of its size
// (a list of std::string, or a Bone per name, cost 30 to 180 times the file). One case per
// test, so that under CTest each measures the peak memory of a fresh process.
struct EmptyNames {
  const char* what;
  std::vector<std::byte> (*make)(std::size_t size);
  bool pravex;
  bool reads;  // false: the file ends after the names
};

void PrintTo(const EmptyNames& row, std::ostream* out) { *out << row.what; }

class RunsOfEmptyNames : public ::testing::TestWithParam<EmptyNames> {};

TEST_P(RunsOfEmptyNames, CostASmallMultipleOfTheFile) {
  constexpr std::size_t size = 4u << 20;
  const EmptyNames& row = GetParam();
  const auto bytes = row.make(size);
  const std::uint64_t peak_before = norvik::platform::peak_resident_bytes();
  const bool read = row.pravex ? read_pravex(bytes).has_value() : read_stroval(bytes).has_value();
  const std::uint64_t peak_after = norvik::platform::peak_resident_bytes();
  EXPECT_EQ(read, row.reads);
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  // The address sanitizer keeps every freed block aside for a while (its quarantine), each step
  // of a growing list included: its peak says nothing about the reader's memory.
  EXPECT_LT(peak_after - peak_before, 24 * size);
#endif
}

INSTANTIATE_TEST_SUITE_P(
    ReaderRobustness, RunsOfEmptyNames,
    ::testing::Values(
        EmptyNames{"PravexBoneNames", [](std::size_t size) {
                     PravexAsset a;
                     a.presence = 0;
                     a.declared_bone_count = static_cast<std::uint32_t>(size);
                     a.damage.trailing.resize(size);
                     return build(a);
                   }, true, false},
        EmptyNames{"PravexBlendShapeNames", [](std::size_t size) {
                     PravexAsset a;
                     a.presence = 0;
                     a.blend_shapes.emplace().declared_name_count = size;
                     a.damage.trailing.resize(size);
                     return build(a);
                   }, true, false},
        EmptyNames{"StrovalBoneNames", [](std::size_t size) {
                     StrovalAsset m;
                     m.declared_bone_count = static_cast<std::uint32_t>(size);
                     m.damage.trailing.resize(size);
                     return build(m);
                   }, false, false},
        EmptyNames{"StrovalBlendShapeNames", [](std::size_t size) {
                     StrovalAsset m;
                     m.blend_shapes.emplace().declared_name_count = size;
                     m.damage.trailing.resize(size);
                     return build(m);
                   }, false, true}),
    [](const ::testing::TestParamInfo<EmptyNames>& param) { return std::string(param.param.what); });

// Memory whose bytes from `fail_at` on cannot be read: a read that reaches them fails with a
// system error, as a file's read does on a device error.
class FailingSource final : public norvik::io::ByteSource {
 public:
  FailingSource(std::span<const std::byte> bytes, std::size_t fail_at) : bytes_(bytes), fail_at_(fail_at) {}
  norvik::io::IoResult<std::size_t> read_at(std::uint64_t offset, void* data, std::size_t size) override {
    if (offset >= bytes_.size()) return std::size_t{0};
    const std::size_t count = std::min(size, bytes_.size() - static_cast<std::size_t>(offset));
    if (offset + count > fail_at_) {
      return std::unexpected(norvik::io::IoError{IoErrorKind::Os, "device error", {}, {}, 5});
    }
    std::memcpy(data, bytes_.data() + offset, count);
    return count;
  }
  std::uint64_t size() const override { return bytes_.size(); }

 private:
  std::span<const std::byte> bytes_;
  std::size_t fail_at_;
};

// A system error fails the file wherever it happens, also where the optional block would start:
// that block may be there, and a file read only in part must not pass for a complete one.
TEST(ReaderRobustness, SystemErrorsFailTheFileEvenAtTheOptionalBlock) {
  PravexAsset animation = rich_animation();
  StrovalAsset model = rich_model();
  const auto pravex_bytes = build(animation);
  const auto stroval_bytes = build(model);
  animation.blend_shapes.reset();
  model.blend_shapes.reset();
  const std::size_t pravex_block = build(animation).size();
  const std::size_t stroval_block = build(model).size();

  for (std::size_t buffer_size : {std::size_t{8192}, std::size_t{1}}) {
    SCOPED_TRACE(buffer_size);
    for (std::size_t fail_at : {pravex_block, pravex_block + 4, std::size_t{40}}) {
      FailingSource source(pravex_bytes, fail_at);
      auto result = pravex::read(source, buffer_size);
      ASSERT_FALSE(result.has_value()) << fail_at;
      EXPECT_EQ(result.error().kind, IoErrorKind::Os);
      EXPECT_EQ(result.error().os_code, 5);
    }
    for (std::size_t fail_at : {stroval_block, stroval_block + 4, std::size_t{300}}) {
      FailingSource source(stroval_bytes, fail_at);
      auto result = stroval::read(source, buffer_size);
      ASSERT_FALSE(result.has_value()) << fail_at;
      EXPECT_EQ(result.error().kind, IoErrorKind::Os);
    }
  }
  // The error says where the reader was: at the marker that may open the optional block.
  FailingSource source(stroval_bytes, stroval_block);
  auto result = stroval::read(source, 1);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().context, "blend-shape marker");
  EXPECT_EQ(result.error().offset, stroval_block);
}

// The arrays are read again when the output is written: a system error then (a bad sector the
// reader skipped over) fails the file with that error, wherever it is met.
TEST(ReaderRobustness, SystemErrorsWhileWritingFailTheFile) {
  const auto pravex_bytes = build(rich_animation());
  const auto stroval_bytes = build(rich_model());
  const auto animation = read_pravex(pravex_bytes);
  const auto model = read_stroval(stroval_bytes);
  ASSERT_TRUE(animation && model);
  struct Row {
    const char* what;
    bool pravex;
    std::uint64_t fail_at;
  };
  const Row rows[] = {
      {"first keys", true, animation->curves.front().keys.offset},
      {"the weight of the last key", true, animation->curves.back().keys.offset + 4},
      {"a position", false, model->meshes[0].positions.offset + 12},
      {"faces of a mesh without vertices", false, model->meshes[2].faces.offset},
      {"blend-shape deltas", false, model->meshes[0].deltas.offset + 4},
      {"the last deltas", false, model->meshes[1].deltas.offset + model->meshes[1].deltas.count - 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const auto& bytes = row.pravex ? pravex_bytes : stroval_bytes;
    ASSERT_LT(row.fail_at, bytes.size());
    FailingSource failing(bytes, static_cast<std::size_t>(row.fail_at));
    const auto output = row.pravex ? written(*animation, failing) : written(*model, failing);
    ASSERT_FALSE(output.has_value());
    EXPECT_EQ(output.error().kind, IoErrorKind::Os) << explain(output.error());
    EXPECT_EQ(output.error().os_code, 5);
  }
}

}  // namespace
}  // namespace ambrel::test
