/*
 * Turns an asset struct into the bytes of its file. Each build() first derives widths from the
 * counts the header will declare, then appends header, names, records and the optional blend-shape
 * block to one Bytes, and finish() applies the damage last. Nothing written is patched later, so
 * the order of the calls is the file layout. A declared count goes into its count field and, for
 * bones and vertices, into an index width; it adds no entries to the lists. write_file() puts
 * finished bytes on disk.
 */
#include "ambrel/asset_builder.hpp"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string_view>
#include <type_traits>

#include "norvik/io/file_output.hpp"
#include "norvik/io/width.hpp"

namespace asset_builder {
namespace {

// Appends little-endian fields to a byte vector.
class Bytes {
 public:
  // Copies the value's memory as it stands, so the fields are little-endian only on a
  // little-endian host, and the C++ type alone decides how many bytes are written. Changing a
  // struct field from 16 to 32 bits changes the format, and a type with padding would put its
  // padding into the file.
  template <class T>
    requires std::is_trivially_copyable_v<T>
  void put(const T& value) {
    const auto* first = reinterpret_cast<const std::byte*>(&value);
    bytes_.insert(bytes_.end(), first, first + sizeof value);
  }
  // An unsigned value in a width of 1, 2 or 4 bytes; it must fit.
  void put_uint(std::uint64_t value, std::size_t width, std::string_view what) {
    // In width 1, 255 passes (255 >> 8 is 0) and 256 throws (256 >> 8 is 1). The test for width <
    // 8 comes first because shifting a 64-bit value by 64 bits is undefined.
    if (width < 8 && value >> (8 * width) != 0) {
      throw std::out_of_range(std::string(what) + " " + std::to_string(value) + " does not fit " +
                              std::to_string(width) + " byte(s)");
    }
    for (std::size_t i = 0; i < width; ++i) {
      // Lowest byte first: 0x0102 in width 2 becomes 02 01.
      bytes_.push_back(static_cast<std::byte>(value >> (8 * i)));
    }
  }
  void put_name(std::string_view name) {
    const auto* first = reinterpret_cast<const std::byte*>(name.data());
    bytes_.insert(bytes_.end(), first, first + name.size());
    bytes_.push_back(std::byte{0});
  }
  void reserve(std::size_t size) { bytes_.reserve(size); }

  // Callable only on an rvalue, because it moves the bytes out and leaves the object spent. The
  // cut counts the trailing bytes too: 100 bytes with 10 appended and truncate_at 105 keep 5 of
  // the appended ones. A cut beyond the end is skipped, since resize() would otherwise pad the
  // file with zeros.
  std::vector<std::byte> finish(const Damage& damage) && {
    bytes_.insert(bytes_.end(), damage.trailing.begin(), damage.trailing.end());
    if (damage.truncate_at && *damage.truncate_at < bytes_.size()) bytes_.resize(*damage.truncate_at);
    return std::move(bytes_);
  }

 private:
  std::vector<std::byte> bytes_;
};

template <class T>
T value_or_zero(const std::vector<T>& list, std::size_t i) {
  return i < list.size() ? list[i] : T{};
}

// The count shares the frame width. With a frame_count of 40 both take one byte, so 300 keys throw
// unless a declared_count that fits is set; the keys themselves are all written either way, in
// list order.
template <class V>
void put_key_block(Bytes& out, const KeyBlock<V>& block, std::size_t frame_width) {
  out.put_uint(block.declared_count.value_or(block.keys.size()), frame_width, "key count");
  for (const Key<V>& key : block.keys) {
    out.put_uint(key.frame, frame_width, "frame");
    out.put(key.value);
  }
}

}  // namespace

std::vector<std::byte> build(const PravexAsset& asset) {
  const std::uint64_t bone_count = asset.declared_bone_count.value_or(asset.bones.size());
  // The declared count decides, not the list: three bones declared as 300 give modifiers a
  // two-byte bone index.
  const std::size_t bone_width = norvik::io::width_for(bone_count);
  const std::size_t frame_width = norvik::io::width_for(asset.frame_count);
  // Without this check the cast to one byte below would wrap, and 256 modifiers would be declared
  // as 0. A declared count lifts the limit, as the cast result is then not used.
  if (!asset.declared_modifier_count && asset.modifiers.size() > 0xFF) {
    throw std::out_of_range("a Pravex file holds at most 255 bone modifiers");
  }

  Bytes out;
  // The numbers in reserved_13 and reserved_29 are byte offsets: 10 + 1 + 1 + 1 = 13, then 3 + 4 +
  // 4 + 4 + 1 more make 29. The whole header takes 36 bytes.
  out.put(asset.identification);
  out.put(asset.animation_type);
  out.put(asset.animation_flags);
  out.put(asset.presence);
  out.put(asset.reserved_13);
  out.put(asset.frame_rate);
  out.put(asset.frame_count);
  out.put_uint(bone_count, 4, "bone count");
  out.put(asset.declared_modifier_count.value_or(static_cast<std::uint8_t>(asset.modifiers.size())));
  out.put(asset.reserved_29);
  out.put_uint(asset.declared_notification_count.value_or(asset.notifications.size()), 4,
               "notification count");

  for (const PravexBone& bone : asset.bones) out.put_name(bone.name);
  for (const PravexModifier& modifier : asset.modifiers) {
    out.put_uint(modifier.bone, bone_width, "modifier bone index");
    out.put(modifier.type);
  }
  for (const PravexBone& bone : asset.bones) {
    out.put(bone.skipped_byte);
    // The flags hold for the whole file, so a bone without keys still gets a count of 0 for each
    // announced block.
    if (asset.presence & 0x01) put_key_block(out, bone.translation, frame_width);
    if (asset.presence & 0x02) put_key_block(out, bone.rotation, frame_width);
    if (asset.presence & 0x04) put_key_block(out, bone.scale, frame_width);
  }
  if (asset.presence & 0x40) {
    for (const PravexNotification& note : asset.notifications) {
      out.put_uint(note.frame, frame_width, "notification frame");
      out.put_name(note.name);
    }
  }
  if (const auto& block = asset.blend_shapes) {
    out.put(block->marker);
    // The optional's type makes this count 8 bytes wide. The block does not use frame_width: its
    // key counts and frames take 4 bytes even in a short animation.
    out.put(block->declared_name_count.value_or(block->shapes.size()));
    for (const PravexBlendShape& shape : block->shapes) out.put_name(shape.name);
    for (const PravexBlendShape& shape : block->shapes) {
      out.put_uint(shape.declared_key_count.value_or(shape.keys.size()), 4, "key count");
      for (const BlendWeightKey& key : shape.keys) {
        out.put(key.frame);
        out.put(key.weight);
        out.put(key.ignored);
      }
    }
  }
  return std::move(out).finish(asset.damage);
}

std::vector<std::byte> build(const StrovalAsset& asset) {
  const std::uint64_t bone_count = asset.declared_bone_count.value_or(asset.bones.size());
  const std::size_t weight_width = norvik::io::width_for(bone_count);
  const bool normals = (asset.mesh_flags & 0x02) != 0;
  const bool colors = (asset.mesh_flags & 0x04) != 0;

  Bytes out;
  // Only saves reallocations; a wrong estimate does not change the output. Faces count as 12
  // bytes, the most that three indices can take.
  std::size_t estimate = 64;
  for (const StrovalMesh& mesh : asset.meshes) {
    estimate += mesh.positions.size() *
                    (12 + 8 * std::size_t{mesh.layer_count} + (normals ? 12 : 0) + (colors ? 4 : 0) +
                     mesh.maximum_influence * (weight_width + 4)) +
                mesh.faces.size() * 12;
  }
  out.reserve(estimate);

  // The fields up to the reserved bytes add up to 29, the default header_size. That field is
  // written as given and moves nothing if a test changes it.
  out.put(asset.magic);
  out.put(asset.version);
  out.put(asset.header_size);
  out.put(asset.data_flags);
  out.put(asset.bone_flags);
  out.put(asset.mesh_flags);
  out.put_uint(bone_count, 4, "bone count");
  out.put_uint(asset.declared_mesh_count.value_or(asset.meshes.size()), 4, "mesh count");
  out.put_uint(asset.declared_material_count.value_or(asset.materials.size()), 4, "material count");
  out.put(asset.reserved);

  for (const StrovalBone& bone : asset.bones) out.put_name(bone.name);
  for (const StrovalBone& bone : asset.bones) {
    out.put(bone.flags);
    out.put(bone.parent);
    if (asset.bone_flags & 0x01) {
      out.put(bone.world_position);
      out.put(bone.world_rotation);
    }
    if (asset.bone_flags & 0x02) {
      out.put(bone.local_position);
      out.put(bone.local_rotation);
    }
    if (asset.bone_flags & 0x04) out.put(bone.scale);
  }

  for (const StrovalMesh& mesh : asset.meshes) {
    const std::uint64_t vertex_count = mesh.declared_vertex_count.value_or(mesh.positions.size());
    // The per-vertex loops follow the real positions, while vertex_count fills the header field
    // and decides the face index width. Three positions declared as 300 give data for three
    // vertices and two-byte face indices.
    const std::size_t written = mesh.positions.size();
    const std::size_t layers = mesh.layer_count;
    const std::size_t slots = mesh.maximum_influence;
    out.put(mesh.flags);
    out.put(mesh.layer_count);
    out.put(mesh.maximum_influence);
    out.put_uint(vertex_count, 4, "vertex count");
    out.put_uint(mesh.declared_face_count.value_or(mesh.faces.size()), 4, "face count");
    for (const Vector3& position : mesh.positions) out.put(position);
    // Exactly one entry per vertex and layer: surplus list entries are dropped, and with no layers
    // nothing is written.
    for (std::size_t i = 0; i < written * layers; ++i) out.put(value_or_zero(mesh.uvs, i));
    if (normals) {
      for (std::size_t v = 0; v < written; ++v) out.put(value_or_zero(mesh.normals, v));
    }
    if (colors) {
      for (std::size_t v = 0; v < written; ++v) out.put(value_or_zero(mesh.colors, v));
    }
    for (std::size_t i = 0; i < written * slots; ++i) {
      const StrovalWeight weight = value_or_zero(mesh.weights, i);
      out.put_uint(weight.bone, weight_width, "weight bone index");
      out.put(weight.value);
    }
    // Indices are checked against the width only, not against the vertex count, so a face may name
    // a vertex that does not exist.
    const std::size_t face_width = norvik::io::width_for(vertex_count);
    for (const auto& face : mesh.faces) {
      for (std::uint32_t index : face) out.put_uint(index, face_width, "face vertex index");
    }
    for (std::size_t layer = 0; layer < layers; ++layer) {
      // value_or_zero would not do here, because a missing entry is -1.
      out.put(layer < mesh.material_indices.size() ? mesh.material_indices[layer] : std::int32_t{-1});
    }
  }

  for (const StrovalMaterial& material : asset.materials) {
    out.put_name(material.name);
    out.put(material.flags);
    out.put_name(material.diffuse_map);
    out.put_name(material.normal_map);
    out.put_name(material.specular_map);
  }

  if (const auto& block = asset.blend_shapes) {
    out.put(block->marker);
    out.put(block->declared_name_count.value_or(block->names.size()));
    for (const std::string& name : block->names) out.put_name(name);
    for (std::size_t m = 0; m < asset.meshes.size(); ++m) {
      const StrovalMesh& mesh = asset.meshes[m];
      // The reader reaches this block only when every declared vertex was there.
      const std::uint64_t vertex_count = std::min<std::uint64_t>(
          mesh.declared_vertex_count.value_or(mesh.positions.size()), mesh.positions.size());
      for (std::uint64_t v = 0; v < vertex_count; ++v) {
        // The mesh test must come first: it keeps deltas[m] from being read past the end. A vertex
        // without a list still needs its count of 0, since the block carries no vertex numbers.
        const bool listed = m < block->deltas.size() && v < block->deltas[m].size();
        if (!listed) {
          out.put(std::uint32_t{0});
          continue;
        }
        const auto& deltas = block->deltas[m][v];
        out.put_uint(deltas.size(), 4, "delta count");
        for (const StrovalDelta& delta : deltas) {
          out.put(delta.shape);
          out.put(delta.offset);
        }
      }
    }
  }
  return std::move(out).finish(asset.damage);
}

norvik::io::IoStatus write_file(const std::filesystem::path& path, std::span<const std::byte> bytes) {
  // The lambda holds `bytes` by reference, so the caller's buffer must stay alive until this
  // returns.
  return norvik::io::status_of(norvik::io::write_file_replacing(path, [&](norvik::io::BufferedWriter& writer) {
    return writer.write(bytes.data(), bytes.size());
  }));
}

}  // namespace asset_builder
