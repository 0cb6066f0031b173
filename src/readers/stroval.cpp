#include "ambrel/stroval.hpp"

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "reader_support.hpp"

namespace stroval {
namespace {

using namespace ambrel::readers;
using norvik::Quaternion;
using norvik::Vector3;
using norvik::io::BufferedReader;
using norvik::io::IoResult;
using norvik::io::IoStatus;
using norvik::model::BlendShape;
using norvik::model::Bone;
using norvik::model::Face;
using norvik::model::Material;
using norvik::model::MaterialTexture;
using norvik::model::Mesh;
using norvik::model::Model;
using norvik::model::TextureUsage;
using norvik::model::VertexBuffer;

static_assert(sizeof(Vector3) == 12 && sizeof(Quaternion) == 16 && sizeof(Face) == 12,
              "values are read as packed numbers");

constexpr std::uint8_t has_world_transform = 0x01;
constexpr std::uint8_t has_local_transform = 0x02;
constexpr std::uint8_t has_bone_scale = 0x04;
constexpr std::uint8_t has_normals = 0x02;
constexpr std::uint8_t has_colors = 0x04;

struct Header {
  std::uint8_t bone_flags;
  std::uint8_t mesh_flags;
  std::uint32_t bone_count;
  std::uint32_t mesh_count;
  std::uint32_t material_count;
};

IoResult<Header> read_header(BufferedReader& in) {
  std::array<std::byte, 29> bytes;
  if (auto status = in.read(bytes.data(), bytes.size()); !status) {
    return failed(status.error(), "header");
  }
  // Magic, version, header size, data presence flags and the reserved bytes are not used.
  return Header{
      .bone_flags = load_le<std::uint8_t>(&bytes[12]),
      .mesh_flags = load_le<std::uint8_t>(&bytes[13]),
      .bone_count = load_le<std::uint32_t>(&bytes[14]),
      .mesh_count = load_le<std::uint32_t>(&bytes[18]),
      .material_count = load_le<std::uint32_t>(&bytes[22]),
  };
}

// The record of one bone after its name: a skipped byte, the parent, then the transforms the
// bone data flags announce, in the order world, local, scale.
IoStatus read_bone(BufferedReader& in, std::uint8_t flags, Bone& bone) {
  auto status = in.skip(1);
  if (status) status = in.read(&bone.parent, sizeof bone.parent);
  if (status && (flags & has_world_transform)) {
    status = in.read(&bone.world_position.emplace(), sizeof(Vector3));
    if (status) status = in.read(&bone.world_rotation.emplace(), sizeof(Quaternion));
  }
  if (status && (flags & has_local_transform)) {
    status = in.read(&bone.local_position.emplace(), sizeof(Vector3));
    if (status) status = in.read(&bone.local_rotation.emplace(), sizeof(Quaternion));
  }
  if (status && (flags & has_bone_scale)) status = in.read(&bone.scale.emplace(), sizeof(Vector3));
  return status;
}

// Reads one field for vertices [first, end), straight into its place in their records. The
// field is `Size` bytes, or `size` bytes when `Size` is 0.
template <std::size_t Size>
IoStatus read_vertex_field(BufferedReader& in, VertexBuffer& vertices, std::size_t offset,
                           std::size_t size, std::size_t first, std::size_t end, const char* what) {
  const std::size_t field_size = Size != 0 ? Size : size;
  const std::size_t stride = vertices.stride();
  std::byte* field = vertices.record(first) + offset;
  return read_entries<Size>(
      in, end - first, size,
      [&](const std::byte* bytes) {
        std::memcpy(field, bytes, field_size);
        field += stride;
      },
      [&](norvik::io::IoError& error, std::size_t i) {
        return failed(error, std::string(what) + " of vertex", first + i);
      });
}

// The weights of every vertex: per slot a bone index of `Width` bytes and a value. The vertex
// buffer holds 16-bit bone indices: a 4-byte index keeps its low 16 bits.
template <std::size_t Width>
IoStatus read_weights(BufferedReader& in, VertexBuffer& vertices) {
  const std::size_t slots = vertices.maximum_influence();
  const std::size_t to_next_record = vertices.stride() - 6 * slots;
  std::byte* weight = vertices.record(0) + vertices.weight_offset(0);
  std::size_t slot = 0;
  return read_entries<Width + 4>(
      in, vertices.vertex_count() * slots, 0,
      [&](const std::byte* bytes) {
        if constexpr (Width == 2) {
          std::memcpy(weight, bytes, 6);  // the record's own layout
        } else {
          std::uint32_t bone = 0;
          std::memcpy(&bone, bytes, Width);
          const auto low_bits = static_cast<std::uint16_t>(bone);
          std::memcpy(weight, &low_bits, 2);
          std::memcpy(weight + 2, bytes + Width, 4);
        }
        weight += 6;
        if (++slot == slots) {
          slot = 0;
          weight += to_next_record;
        }
      },
      [&](norvik::io::IoError& error, std::size_t i) {
        return failed(error, "weight " + std::to_string(i % slots) + " of vertex", i / slots);
      });
}

template <std::size_t Width>
IoStatus read_faces(BufferedReader& in, Mesh& mesh, std::uint32_t face_count) {
  mesh.faces.reserve(reservable(in, face_count, 3 * Width));
  return read_entries<3 * Width>(
      in, face_count, 0,
      [&](const std::byte* bytes) {
        Face face;
        if constexpr (Width == 4) {
          std::memcpy(&face, bytes, sizeof face);
        } else {
          std::uint16_t index[3] = {};
          for (std::size_t i = 0; i < 3; ++i) std::memcpy(&index[i], bytes + i * Width, Width);
          face = {index[0], index[1], index[2]};
        }
        mesh.faces.push(face);
      },
      [&](norvik::io::IoError& error, std::size_t f) { return failed(error, "face", f); });
}

// A mesh's sections after its header, in file order: how many entries of what size, and how an
// entry is named in an error. Checked against the data's size before anything is read or held,
// so that a count the data cannot back fails at once, with the error reading would give.
IoStatus check_mesh_data(const BufferedReader& in, std::uint32_t vertex_count,
                         std::uint32_t face_count, std::uint32_t layers, std::uint32_t influences,
                         bool normals, bool colors, std::size_t weight_index_width) {
  const std::uint64_t vertices = vertex_count;
  const std::uint64_t slots = influences;
  struct Section {
    std::uint64_t count, size;
    const char* what;
  };
  const Section sections[] = {
      {vertices, 12, "position of vertex"},
      {layers != 0 ? vertices : 0, 8 * std::uint64_t{layers}, "texture coordinates of vertex"},
      {normals ? vertices : 0, 12, "normal of vertex"},
      {colors ? vertices : 0, 4, "colour of vertex"},
      {vertices * slots, weight_index_width + 4, nullptr},  // "weight S of vertex V"
      {face_count, 3 * width_for(vertex_count), "face"},
      {layers, 4, "material index"},
  };
  std::uint64_t ahead = 0;
  for (const Section& section : sections) {
    if (auto missing = short_run(in, section.count, section.size, ahead)) {
      if (section.what != nullptr) return failed(missing->error, section.what, missing->entry);
      return failed(missing->error, "weight " + std::to_string(missing->entry % slots) + " of vertex",
                    missing->entry / slots);
    }
    ahead += section.count * section.size;
  }
  return {};
}

IoStatus read_mesh(BufferedReader& in, std::uint8_t mesh_flags, std::size_t weight_index_width,
                   Mesh& mesh) {
  std::array<std::byte, 11> header;
  if (auto status = in.read(header.data(), header.size()); !status) {
    return failed(status.error(), "header");
  }
  // header[0] holds the mesh flags, which carry nothing for us.
  const std::uint32_t layers = load_le<std::uint8_t>(&header[1]);
  const std::uint32_t influences = load_le<std::uint8_t>(&header[2]);
  const std::uint32_t vertex_count = load_le<std::uint32_t>(&header[3]);
  const std::uint32_t face_count = load_le<std::uint32_t>(&header[7]);
  const bool normals = (mesh_flags & has_normals) != 0;
  const bool colors = (mesh_flags & has_colors) != 0;
  mesh.vertices = VertexBuffer(layers, influences, colors);
  VertexBuffer& vertices = mesh.vertices;
  if (auto status = check_mesh_data(in, vertex_count, face_count, layers, influences, normals,
                                    colors, weight_index_width);
      !status) {
    return status;
  }

  if (vertex_count != 0) {
    // All records are created before the positions are read, a step at a time so that a count
    // larger than the data holds cannot claim more memory than the data could fill.
    const std::size_t bytes_per_vertex = 12 + 8 * std::size_t{layers} + (normals ? 12 : 0) +
                                         (colors ? 4 : 0) +
                                         std::size_t{influences} * (weight_index_width + 4);
    std::size_t created = 0;
    while (created < vertex_count) {
      const std::size_t step =
          std::max<std::size_t>(reservable(in, vertex_count - created, bytes_per_vertex), 1);
      vertices.create_vertices(step);
      auto status = read_vertex_field<12>(in, vertices, VertexBuffer::position_offset, 12,
                                          created, created + step, "position");
      if (!status) return status;
      created += step;
    }
    IoStatus status;
    if (layers != 0) {
      const std::size_t offset = vertices.uv_offset(0);
      const std::size_t size = 8 * std::size_t{layers};
      const char* what = "texture coordinates";
      status = layers == 1   ? read_vertex_field<8>(in, vertices, offset, size, 0, vertex_count, what)
               : layers == 2 ? read_vertex_field<16>(in, vertices, offset, size, 0, vertex_count, what)
                             : read_vertex_field<0>(in, vertices, offset, size, 0, vertex_count, what);
    }
    if (status && normals) {
      status = read_vertex_field<12>(in, vertices, VertexBuffer::normal_offset, 12, 0,
                                     vertex_count, "normal");
    }
    if (status && colors) {
      status = read_vertex_field<4>(in, vertices, vertices.color_offset(), 4, 0, vertex_count,
                                    "colour");
    }
    if (status && influences != 0) {
      status = weight_index_width == 1   ? read_weights<1>(in, vertices)
               : weight_index_width == 2 ? read_weights<2>(in, vertices)
                                         : read_weights<4>(in, vertices);
    }
    if (!status) return status;
  }

  const std::size_t face_width = width_for(vertex_count);
  if (auto status = face_width == 1   ? read_faces<1>(in, mesh, face_count)
                    : face_width == 2 ? read_faces<2>(in, mesh, face_count)
                                      : read_faces<4>(in, mesh, face_count);
      !status) {
    return status;
  }

  mesh.material_indices.reserve(layers);
  for (std::uint32_t layer = 0; layer < layers; ++layer) {
    auto index = in.read_le<std::int32_t>();
    if (!index) return failed(index.error(), "material index", layer);
    mesh.material_indices.push_back(*index);
  }
  return {};
}

IoStatus read_material(BufferedReader& in, std::string& scratch, Material& material) {
  if (auto status = in.read_name(scratch); !status) return failed(status.error(), "name");
  material.name = sanitize_name(scratch);
  if (auto status = in.skip(1); !status) return failed(status.error(), "flags");
  static constexpr std::pair<const char*, TextureUsage> maps[] = {
      {"diffuse map", TextureUsage::Albedo},
      {"normal map", TextureUsage::Normal},
      {"specular map", TextureUsage::Specular},
  };
  for (const auto& [what, usage] : maps) {
    if (auto status = in.read_name(scratch); !status) return failed(status.error(), what);
    if (!scratch.empty()) material.textures.push_back(MaterialTexture{scratch, usage});
  }
  return {};
}

constexpr std::size_t no_entry = std::numeric_limits<std::size_t>::max();

// A delta that moves no component by as much as the single-precision epsilon changes nothing.
// NaN compares false, so a delta with a NaN component is kept.
bool negligible(const Vector3& d) noexcept {
  constexpr float epsilon = std::numeric_limits<float>::epsilon();
  return std::fabs(d.x) < epsilon && std::fabs(d.y) < epsilon && std::fabs(d.z) < epsilon;
}

[[gnu::cold, gnu::noinline]] std::unexpected<norvik::io::IoError> failed_delta(
    norvik::io::IoError& error, std::size_t v, std::uint32_t k, std::optional<std::uint32_t> d) {
  if (d) error.within("delta " + std::to_string(*d));
  return failed(error, "blend-shape block, vertex " + std::to_string(v) + " of mesh", k);
}

// The per-vertex deltas of one mesh, grouped into one blend shape per name in order of first
// appearance, appended to the model's list.
IoStatus read_mesh_deltas(BufferedReader& in, std::uint32_t k, SharedNames& names,
                          std::vector<std::size_t>& entry_of, std::vector<std::uint32_t>& used,
                          Model& model) {
  const VertexBuffer& vertices = model.meshes[k].vertices;
  const std::size_t vertex_count = vertices.vertex_count();
  const std::size_t name_count = entry_of.size();
  for (std::size_t v = 0; v < vertex_count; ++v) {
    auto count = in.read_le<std::uint32_t>();
    if (!count) [[unlikely]] return failed_delta(count.error(), v, k, std::nullopt);
    if (auto missing = short_run(in, *count, 16)) [[unlikely]] {
      return failed_delta(missing->error, v, k, static_cast<std::uint32_t>(missing->entry));
    }
    for (std::uint32_t d = 0; d < *count; ++d) {
      const std::uint64_t at = in.offset();
      std::array<std::byte, 16> delta_bytes;
      if (auto status = in.read(delta_bytes.data(), delta_bytes.size()); !status) [[unlikely]] {
        return failed_delta(status.error(), v, k, d);
      }
      const auto index = load_le<std::uint32_t>(&delta_bytes[0]);
      const auto offset = load_le<Vector3>(&delta_bytes[4]);
      if (index >= name_count) [[unlikely]] {
        auto error = index_out_of_range("blend-shape index", index, "name count", name_count, at);
        return failed_delta(error, v, k, d);
      }
      if (negligible(offset)) continue;
      std::size_t& entry = entry_of[index];
      if (entry == no_entry) {
        entry = model.blend_shapes.size();
        used.push_back(index);
        BlendShape& shape = model.blend_shapes.emplace_back();
        shape.name = names[index];
        shape.base_mesh = k;
        shape.target_scale = 1.0f;
      }
      BlendShape& shape = model.blend_shapes[entry];
      const Vector3 position = vertices.position(v);
      shape.vertex_indices.push_back(static_cast<std::uint32_t>(v));
      shape.target_positions.push_back(
          {position.x + offset.x, position.y + offset.y, position.z + offset.z});
    }
  }
  for (std::uint32_t index : used) entry_of[index] = no_entry;
  used.clear();
  return {};
}

IoStatus read_blend_shapes(BufferedReader& in, Model& model) {
  auto name_count = in.read_le<std::uint64_t>();
  if (!name_count) return failed(name_count.error(), "blend-shape block, name count");
  // Each name takes at least its 0 byte, each vertex of each mesh its delta count.
  std::uint64_t least = *name_count;
  for (const Mesh& mesh : model.meshes) least = sum_of(least, bytes_of(mesh.vertices.vertex_count(), 4));
  if (auto status = expect_at_least(in, least, "blend-shape block, names"); !status) return status;
  NameList names;
  names.reserve(reservable(in, *name_count, 1));  // a name takes at least its 0 byte
  std::string scratch;
  for (std::uint64_t i = 0; i < *name_count; ++i) {
    if (auto status = names.read(in, scratch); !status) {
      return failed(status.error(), "blend-shape block, name", i);
    }
  }
  // Blend-shape index -> entry in model.blend_shapes for the mesh being read.
  std::vector<std::size_t> entry_of(names.size(), no_entry);
  std::vector<std::uint32_t> used;
  SharedNames shared_names(names);
  for (std::uint32_t k = 0; k < model.meshes.size(); ++k) {
    if (auto status = read_mesh_deltas(in, k, shared_names, entry_of, used, model); !status) {
      return status;
    }
  }
  return {};
}

}  // namespace

IoResult<Model> read(norvik::io::ByteSource& source, std::size_t buffer_size) {
  BufferedReader in(source, buffer_size);
  auto header = read_header(in);
  if (!header) return std::unexpected(std::move(header.error()));
  const Header& h = *header;

  // Every bone takes at least its name's 0 byte, its flag byte, its parent and the transforms
  // the flags announce; every mesh its header; every material its flag byte and four 0 bytes.
  const std::uint64_t bone_record = 6 + ((h.bone_flags & has_world_transform) ? 28u : 0u) +
                                    ((h.bone_flags & has_local_transform) ? 28u : 0u) +
                                    ((h.bone_flags & has_bone_scale) ? 12u : 0u);
  std::uint64_t least = bytes_of(h.bone_count, bone_record);
  least = sum_of(least, bytes_of(h.mesh_count, 11));
  least = sum_of(least, bytes_of(h.material_count, 5));
  if (auto status = expect_at_least(in, least, "header"); !status) {
    return std::unexpected(std::move(status.error()));
  }

  Model model;
  // The names come first, in a compact list: a Bone is made only once its record is read, so
  // a bone count over a run of empty names costs little more than the names' bytes.
  NameList bone_names;
  bone_names.reserve(reservable(in, h.bone_count, 1));  // a name takes at least its 0 byte
  std::string scratch;
  for (std::uint32_t b = 0; b < h.bone_count; ++b) {
    if (auto status = bone_names.read(in, scratch); !status) {
      return failed(status.error(), "bone name", b);
    }
  }
  auto& bones = model.skeleton.bones;
  // Each record takes at least its flag byte and its parent index.
  bones.reserve(reservable(in, h.bone_count, 5));
  for (std::uint32_t b = 0; b < h.bone_count; ++b) {
    Bone& bone = bones.emplace_back();
    if (auto status = read_bone(in, h.bone_flags, bone); !status) {
      return failed(status.error(), "bone", b);
    }
    bone.name = sanitize_name(bone_names[b]);
  }
  bone_names = {};

  const std::size_t weight_index_width = width_for(h.bone_count);
  model.meshes.reserve(reservable(in, h.mesh_count, 11));
  for (std::uint32_t m = 0; m < h.mesh_count; ++m) {
    if (auto status = read_mesh(in, h.mesh_flags, weight_index_width, model.meshes.emplace_back());
        !status) {
      return failed(status.error(), "mesh", m);
    }
  }

  // Each material takes at least its four names' 0 bytes and its flag byte.
  model.materials.reserve(reservable(in, h.material_count, 5));
  for (std::uint32_t m = 0; m < h.material_count; ++m) {
    if (auto status = read_material(in, scratch, model.materials.emplace_back()); !status) {
      return failed(status.error(), "material", m);
    }
  }

  auto marker = read_blend_shape_marker(in);
  if (!marker) return std::unexpected(std::move(marker.error()));
  if (*marker) {
    if (auto status = read_blend_shapes(in, model); !status) {
      return std::unexpected(std::move(status.error()));
    }
  }
  return model;
}

IoResult<Model> read(const std::filesystem::path& path) {
  auto source = norvik::io::FileSource::open(path);
  if (!source) return std::unexpected(std::move(source.error()));
  return read(*source);
}

// Name rewriting: one pass for the per-character replacements, then the whole-name rules.
std::string sanitize_name(std::string_view name) {
  std::string out;
  out.reserve(name.size() + 1);
  for (std::size_t i = 0; i < name.size(); ++i) {
    const auto byte = static_cast<unsigned char>(name[i]);
    switch (byte) {
      case ' ': case '/': case '?': case '<': case '>': case '\\': case ':': case '*': case '|':
      case '"':
        out += '_';
        continue;
      default:
        break;
    }
    if (byte < 0x20) {
      out += '_';
    } else if (byte == 0xC2 && i + 1 < name.size() &&
               static_cast<unsigned char>(name[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(name[i + 1]) <= 0x9F) {
      // U+0080 to U+009F: two bytes, one "_".
      out += '_';
      ++i;
    } else {
      out += static_cast<char>(byte);
    }
  }

  // Only dots.
  if (!out.empty() && out.find_first_not_of('.') == std::string::npos) {
    out.assign(1, '_');
  }

  // A reserved device name, alone or followed by "." and anything.
  auto lower = [&](std::size_t i) {
    const char c = out[i];
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  };
  auto starts_with = [&](std::string_view word) {
    if (out.size() < word.size()) return false;
    for (std::size_t i = 0; i < word.size(); ++i) {
      if (lower(i) != word[i]) return false;
    }
    return true;
  };
  std::size_t device_length = 0;
  for (std::string_view word : {"con", "prn", "aux", "nul"}) {
    if (starts_with(word)) device_length = 3;
  }
  for (std::string_view word : {"com", "lpt"}) {
    if (starts_with(word) && out.size() > 3 && out[3] >= '0' && out[3] <= '9') device_length = 4;
  }
  if (device_length != 0 && (out.size() == device_length || out[device_length] == '.')) {
    out.assign(1, '_');
  }

  // A final run of dots and spaces becomes one "_".
  const std::size_t kept = out.find_last_not_of(". ");
  const std::size_t run_start = kept == std::string::npos ? 0 : kept + 1;
  if (run_start < out.size()) {
    out.erase(run_start);
    out += '_';
  }

  if (out.empty() || out == "default") {
    out.insert(out.begin(), '_');           // "default" -> "_default"
    if (out.size() == 1) out += "default";  // "" -> "_default"
  } else if (out[0] >= '0' && out[0] <= '9') {
    out.insert(out.begin(), '_');
  }
  return out;
}

}  // namespace stroval
