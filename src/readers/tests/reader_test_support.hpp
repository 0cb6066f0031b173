#pragma once
// Helpers shared by the reader tests: reading built bytes, the arrays a reader described loaded
// back from those bytes as plain values, and two small assets that use every part of their
// format.
#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "ambrel/asset_builder.hpp"
#include "ambrel/rich_assets.hpp"
#include "ambrel/pravex.hpp"
#include "ambrel/stroval.hpp"
#include "norvik/io/byte_source.hpp"

namespace ambrel::test {

using norvik::Quaternion;
using norvik::Vector2;
using norvik::Vector3;

// The readers leave the large arrays where they lie: a result is used together with the bytes
// it was read from, which the helpers below read its arrays from.
inline norvik::io::IoResult<norvik::animation::Animation> read_pravex(
    std::span<const std::byte> bytes,
    std::size_t buffer_size = norvik::io::BufferedReader::default_buffer_size) {
  norvik::io::MemorySource source(bytes);
  return pravex::read(source, buffer_size);
}

inline norvik::io::IoResult<norvik::model::Model> read_stroval(
    std::span<const std::byte> bytes,
    std::size_t buffer_size = norvik::io::BufferedReader::default_buffer_size) {
  norvik::io::MemorySource source(bytes);
  return stroval::read(source, buffer_size);
}

// ---- The arrays as values -----------------------------------------------------------------
// Each helper reads from the source (or the bytes) the result was read from, and also checks
// that the reader's summary of an array (its count, the largest vertex of a blend shape, the
// first and last frame of a curve) matches the array itself: the writer sizes the output from
// those, and fails the file when the data disagrees.

struct Weight {
  std::uint32_t bone = 0;  // as stored, in the width the bone count decides
  float value = 0;
  friend bool operator==(const Weight&, const Weight&) = default;
};
using Face = std::array<std::uint32_t, 3>;
using Colour = std::array<std::uint8_t, 4>;

// A mesh's arrays in the asset builder's layout.
struct MeshValues {
  std::vector<Vector3> positions;
  std::vector<Vector3> normals;  // empty when the file has none
  std::vector<Vector2> uvs;      // vertex v, layer l at v * uv_layers + l
  std::vector<Colour> colours;   // empty without colours
  std::vector<Weight> weights;   // vertex v, slot s at v * maximum_influence + s
  std::vector<Face> faces;       // in file order and winding
};
MeshValues values_of(const norvik::model::Mesh& mesh, norvik::io::ByteSource& source);
inline MeshValues values_of(const norvik::model::Mesh& mesh, std::span<const std::byte> bytes) {
  norvik::io::MemorySource source(bytes);
  return values_of(mesh, source);
}

// A blend shape's vertices (in rising order, once per delta) and target positions (position +
// offset, unscaled), found by walking its mesh's deltas.
struct ShapeValues {
  std::vector<std::uint32_t> vertices;
  std::vector<Vector3> targets;
};
ShapeValues values_of(const norvik::model::Model& model, const norvik::model::BlendShape& shape,
                      norvik::io::ByteSource& source);
inline ShapeValues values_of(const norvik::model::Model& model, const norvik::model::BlendShape& shape,
                             std::span<const std::byte> bytes) {
  norvik::io::MemorySource source(bytes);
  return values_of(model, shape, source);
}

// A keyframe: its frame and the floats of its value (three for a translation or scale, four for
// a rotation, one for a blend-shape weight, none for a notification).
struct KeyValues {
  std::uint32_t frame = 0;
  std::vector<float> value;
  friend bool operator==(const KeyValues&, const KeyValues&) = default;
};
std::vector<KeyValues> keys_of(const norvik::animation::Curve& curve, norvik::io::ByteSource& source);
inline std::vector<KeyValues> keys_of(const norvik::animation::Curve& curve, std::span<const std::byte> bytes) {
  norvik::io::MemorySource source(bytes);
  return keys_of(curve, source);
}
std::vector<std::uint32_t> frames_of(const norvik::animation::Curve& curve, norvik::io::ByteSource& source);
inline std::vector<std::uint32_t> frames_of(const norvik::animation::Curve& curve,
                                            std::span<const std::byte> bytes) {
  norvik::io::MemorySource source(bytes);
  return frames_of(curve, source);
}

// The Vorn file the converter writes for a model or animation read from `source`, encoded in
// memory with the arrays read from `source`.
norvik::io::IoResult<std::vector<std::byte>> written(const norvik::model::Model& model,
                                                     norvik::io::ByteSource& source);
norvik::io::IoResult<std::vector<std::byte>> written(const norvik::animation::Animation& animation,
                                                     norvik::io::ByteSource& source);

// ---- Fixtures -----------------------------------------------------------------------------

// rich_animation and rich_model: every part of their format.
using asset_builder::rich_animation;
using asset_builder::rich_model;

// Every field of a model or animation as text, its arrays read from `source` (floats by their
// bits), for whole-value comparisons.
std::string dump(const norvik::model::Model& model, norvik::io::ByteSource& source);
std::string dump(const norvik::animation::Animation& animation, norvik::io::ByteSource& source);
template <class Result>
std::string dump(const Result& result, std::span<const std::byte> bytes) {
  norvik::io::MemorySource source(bytes);
  return dump(result, source);
}

std::vector<std::byte> bytes_of(std::string_view text);

// A file cut after `cut` bytes, and where and why reading it must end.
struct Cut {
  std::size_t cut;
  const char* context;
  std::uint64_t offset;
  const char* message;
};

// Reads each cut of `full` with `read` (bytes -> a reader's result) and checks its end of data.
template <class Read>
void expect_cut_errors(std::span<const std::byte> full, std::span<const Cut> cuts, Read read) {
  for (const Cut& c : cuts) {
    SCOPED_TRACE(c.cut);
    const auto result = read(full.first(c.cut));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, norvik::io::IoErrorKind::EndOfData);
    EXPECT_EQ(result.error().context, c.context);
    EXPECT_EQ(result.error().offset, c.offset);
    EXPECT_EQ(result.error().message, c.message);
  }
}

// "kind at offset: context: message" for failure messages.
std::string explain(const norvik::io::IoError& error);

// The value of a read that must succeed; otherwise a test failure naming the error, and `empty`.
template <class T>
T expect_read(norvik::io::IoResult<T> result, T empty) {
  EXPECT_TRUE(result.has_value()) << (result ? "" : explain(result.error()));
  return result ? std::move(*result) : std::move(empty);
}

// The error of a read that must fail.
template <class T>
norvik::io::IoError expect_failure(const norvik::io::IoResult<T>& result) {
  EXPECT_FALSE(result.has_value());
  return result ? norvik::io::IoError{} : result.error();
}

}  // namespace ambrel::test
