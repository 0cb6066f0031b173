#pragma once
// The vertices of one mesh as fixed-size records in one byte buffer. Record layout
// (U = uv_layers, M = maximum_influence), little-endian, no padding:
//   0            position  (3 x f32)
//   12           normal    (3 x f32)
//   24           U texture coordinates (2 x f32 each)
//   24 + 8U      M weights (bone index u16, then value f32)
//   24 + 8U + 6M colour    (4 bytes, only when `colors`)
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "norvik/io/pod_vector.hpp"
#include "norvik/vorn/vectors.hpp"

namespace norvik::model {

struct Weight {
  std::uint16_t bone = 0;
  float value = 0;
  friend bool operator==(const Weight&, const Weight&) = default;
};

using Color = std::array<std::uint8_t, 4>;

class VertexBuffer {
 public:
  VertexBuffer(std::uint32_t uv_layers, std::uint32_t maximum_influence, bool colors) noexcept
      : uv_layers_(uv_layers), maximum_influence_(maximum_influence), colors_(colors),
        stride_(24 + 8 * std::size_t{uv_layers} + 6 * std::size_t{maximum_influence} + (colors ? 4 : 0)) {}

  std::uint32_t uv_layers() const noexcept { return uv_layers_; }
  std::uint32_t maximum_influence() const noexcept { return maximum_influence_; }
  bool colors() const noexcept { return colors_; }
  std::size_t stride() const noexcept { return stride_; }
  std::size_t vertex_count() const noexcept { return data_.size() / stride_; }

  // The packed records.
  const io::PodVector<std::byte>& data() const noexcept { return data_; }

  // Makes room for `count` more vertices.
  void reserve(std::size_t count) { data_.reserve(data_.size() + count * stride_); }
  // Appends one all-zero record and returns its index.
  std::size_t create_vertex() {
    const std::size_t index = vertex_count();
    data_.append_zeroed(stride_);
    return index;
  }
  // Appends `count` all-zero records.
  void create_vertices(std::size_t count) { data_.append_zeroed(count * stride_); }

  // Field offsets within a record.
  static constexpr std::size_t position_offset = 0;
  static constexpr std::size_t normal_offset = 12;
  std::size_t uv_offset(std::size_t layer) const noexcept { return 24 + 8 * layer; }
  std::size_t weight_offset(std::size_t slot) const noexcept { return 24 + 8 * std::size_t{uv_layers_} + 6 * slot; }
  std::size_t color_offset() const noexcept { return 24 + 8 * std::size_t{uv_layers_} + 6 * std::size_t{maximum_influence_}; }

  // Setters and getters address vertex `v` (below vertex_count), layer below uv_layers and
  // slot below maximum_influence; callers guarantee the ranges.
  void set_position(std::size_t v, Vector3 p) noexcept { store(v, position_offset, p); }
  void set_normal(std::size_t v, Vector3 n) noexcept { store(v, normal_offset, n); }
  void set_uv(std::size_t v, std::size_t layer, Vector2 uv) noexcept { store(v, uv_offset(layer), uv); }
  void set_weight(std::size_t v, std::size_t slot, std::uint16_t bone, float value) noexcept {
    store(v, weight_offset(slot), bone);
    store(v, weight_offset(slot) + 2, value);
  }
  void set_color(std::size_t v, Color color) noexcept { store(v, color_offset(), color); }

  Vector3 position(std::size_t v) const noexcept { return load<Vector3>(v, position_offset); }
  Vector3 normal(std::size_t v) const noexcept { return load<Vector3>(v, normal_offset); }
  Vector2 uv(std::size_t v, std::size_t layer) const noexcept { return load<Vector2>(v, uv_offset(layer)); }
  Weight weight(std::size_t v, std::size_t slot) const noexcept {
    return {load<std::uint16_t>(v, weight_offset(slot)), load<float>(v, weight_offset(slot) + 2)};
  }
  Color color(std::size_t v) const noexcept { return load<Color>(v, color_offset()); }

  // Raw access for code that walks one field of every record.
  std::byte* record(std::size_t v) noexcept { return data_.data() + v * stride_; }
  const std::byte* record(std::size_t v) const noexcept { return data_.data() + v * stride_; }

 private:
  template <class T>
  void store(std::size_t v, std::size_t offset, const T& value) noexcept {
    std::memcpy(record(v) + offset, &value, sizeof value);
  }
  template <class T>
  T load(std::size_t v, std::size_t offset) const noexcept {
    T value;
    std::memcpy(&value, record(v) + offset, sizeof value);
    return value;
  }

  std::uint32_t uv_layers_;
  std::uint32_t maximum_influence_;
  bool colors_;
  std::size_t stride_;
  io::PodVector<std::byte> data_;
};

}  // namespace norvik::model
