#include "ambrel/stroval.hpp"

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "norvik/model/blend_deltas.hpp"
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
using norvik::model::Material;
using norvik::model::MaterialTexture;
using norvik::model::Mesh;
using norvik::model::Model;
using norvik::model::TextureUsage;

static_assert(sizeof(Vector3) == 12 && sizeof(Quaternion) == 16, "values are read as packed numbers");

namespace io = norvik::io;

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
  auto record = read_record<29>(in, "header");
  if (!record) return std::unexpected(std::move(record.error()));
  const auto& bytes = *record;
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

// A mesh's arrays after its header, in file order: how many entries of what size, how an entry
// is named in an error, and the run it becomes. They are checked against the data's size and
// then skipped, not read: a count the data cannot back fails at once, with the error reading
// would give, and the arrays are read only when the output is written.
IoStatus read_mesh_arrays(BufferedReader& in, Mesh& mesh, std::uint32_t uv_layers, bool normals,
                          bool colours, std::uint32_t weight_index_width,
                          std::uint32_t face_index_width) {
  const std::uint64_t vertices = mesh.vertex_count;
  const std::uint64_t slots = mesh.maximum_influence;
  const std::uint32_t uv_bytes = 8 * uv_layers;
  const std::uint32_t weight_bytes = weight_index_width + 4;
  io::Run uv_run, normal_run, colour_run, weight_run;
  struct Section {
    std::uint64_t count;
    std::uint32_t size;
    const char* what;
    io::Run* run;
  };
  const Section sections[] = {
      {vertices, 12, "position of vertex", &mesh.positions},
      {uv_layers != 0 ? vertices : 0, uv_bytes, "texture coordinates of vertex", &uv_run},
      {normals ? vertices : 0, 12, "normal of vertex", &normal_run},
      {colours ? vertices : 0, 4, "colour of vertex", &colour_run},
      {vertices * slots, weight_bytes, nullptr, &weight_run},  // "weight S of vertex V"
      {mesh.face_count, 3 * face_index_width, "face", &mesh.faces},
  };
  std::uint64_t ahead = 0;
  for (const Section& section : sections) {
    if (auto missing = short_run(in, section.count, section.size, ahead)) {
      if (section.what != nullptr) return failed(missing->error, section.what, missing->entry);
      return failed(missing->error, "weight " + std::to_string(missing->entry % slots) + " of vertex",
                    missing->entry / slots);
    }
    *section.run = {in.offset() + ahead, section.count, section.size, section.size};
    ahead += section.count * section.size;
  }
  // The material indices come last: a count of them the data cannot hold fails here too.
  if (auto missing = short_run(in, uv_layers, 4, ahead)) {
    return failed(missing->error, "material index", missing->entry);
  }
  // Each array as a run of its own: the layers of a vertex lie side by side, and so do a weight's
  // bone and value.
  mesh.uvs.reserve(uv_layers);
  for (std::uint32_t layer = 0; layer < uv_layers; ++layer) {
    mesh.uvs.push_back({uv_run.offset + 8 * layer, vertices, uv_bytes, 8});
  }
  if (normals && vertices != 0) mesh.normals = normal_run;
  if (colours) mesh.colours = colour_run;
  mesh.weight_bones = weight_run.field(0, weight_index_width);
  mesh.weight_values = weight_run.field(weight_index_width, 4);
  return in.skip(ahead);
}

IoStatus read_mesh(BufferedReader& in, std::uint8_t mesh_flags, std::uint32_t weight_index_width,
                   Mesh& mesh) {
  auto record = read_record<11>(in, "header");
  if (!record) return std::unexpected(std::move(record.error()));
  const auto& header = *record;
  // header[0] holds the mesh flags, which carry nothing for us.
  const std::uint32_t uv_layers = load_le<std::uint8_t>(&header[1]);
  mesh.maximum_influence = load_le<std::uint8_t>(&header[2]);
  mesh.vertex_count = load_le<std::uint32_t>(&header[3]);
  mesh.face_count = load_le<std::uint32_t>(&header[7]);
  if (auto status = read_mesh_arrays(in, mesh, uv_layers, (mesh_flags & has_normals) != 0,
                                     (mesh_flags & has_colors) != 0, weight_index_width,
                                     static_cast<std::uint32_t>(width_for(mesh.vertex_count)));
      !status) {
    return status;
  }
  mesh.material_indices.reserve(uv_layers);
  for (std::uint32_t layer = 0; layer < uv_layers; ++layer) {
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

[[gnu::cold, gnu::noinline]] std::unexpected<norvik::io::IoError> failed_delta(
    norvik::io::IoError& error, const norvik::model::blend_deltas::Position& where, std::uint32_t k) {
  if (where.record) error.within("delta " + std::to_string(*where.record));
  return failed(error, "blend-shape block, vertex " + std::to_string(where.vertex) + " of mesh", k);
}

// The entry of the shape that delta names `index` on mesh `k`, made at its first delta (out of
// the way of the loop over the deltas).
[[gnu::noinline]] std::size_t add_blend_shape(Model& model, std::uint32_t k, std::uint32_t index,
                                              SharedNames& names, std::vector<std::uint32_t>& used) {
  used.push_back(index);
  BlendShape& shape = model.blend_shapes.emplace_back();
  shape.name = names[index];
  shape.base_mesh = k;
  shape.target_scale = 1.0f;
  shape.name_index = index;
  return model.blend_shapes.size() - 1;
}

// The deltas of mesh `k`, checked and counted: one blend shape per name in order of first
// appearance, appended to the model's list with the number of vertices it moves and the
// largest of them. The deltas themselves are read again when the output is written.
IoStatus read_mesh_deltas(BufferedReader& in, std::uint32_t k, SharedNames& names,
                          std::vector<std::size_t>& entry_of, std::vector<std::uint32_t>& used,
                          Model& model) {
  Mesh& mesh = model.meshes[k];
  const std::uint64_t start = in.offset();
  const std::size_t name_count = entry_of.size();
  namespace deltas = norvik::model::blend_deltas;
  deltas::Position where;
  auto walked = deltas::for_each_vertex(
      in, mesh.vertex_count, where,
      [&](std::uint64_t v, const std::byte* records, std::uint32_t count, std::uint32_t first,
          std::uint64_t at) -> IoStatus {
        for (std::uint32_t r = 0; r < count; ++r) {
          const deltas::Record record = deltas::decode(records + r * deltas::record_bytes);
          if (record.name_index >= name_count) [[unlikely]] {
            where.record = first + r;
            return std::unexpected(index_out_of_range("blend-shape index", record.name_index, "name count",
                                                      name_count, at + r * deltas::record_bytes));
          }
          if (deltas::negligible(record.offset)) continue;
          std::size_t& entry = entry_of[record.name_index];
          if (entry == no_entry) [[unlikely]] entry = add_blend_shape(model, k, record.name_index, names, used);
          BlendShape& shape = model.blend_shapes[entry];
          ++shape.vertex_count;
          shape.largest_vertex = static_cast<std::uint32_t>(v);  // vertices come in rising order
        }
        return {};
      });
  if (!walked) return failed_delta(walked.error(), where, k);
  mesh.deltas = {start, in.offset() - start, 1, 1};
  for (std::uint32_t index : used) entry_of[index] = no_entry;
  used.clear();
  return {};
}

// The optional block: the names, then the deltas of each mesh.
IoStatus read_blend_shapes(BufferedReader& in, Model& model) {
  // Each name takes at least its 0 byte, each vertex of each mesh its delta count.
  std::uint64_t deltas = 0;
  for (const Mesh& mesh : model.meshes) deltas = sum_of(deltas, bytes_of(mesh.vertex_count, 4));
  auto block = read_blend_shape_names(in, 1, deltas);
  if (!block) return std::unexpected(std::move(block.error()));
  if (!*block) return {};
  const NameList& names = **block;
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
  auto bone_names = read_names(in, h.bone_count, "bone name");
  if (!bone_names) return std::unexpected(std::move(bone_names.error()));
  auto& bones = model.skeleton.bones;
  // Each record takes at least its flag byte and its parent index.
  bones.reserve(reservable(in, h.bone_count, 5));
  for (std::uint32_t b = 0; b < h.bone_count; ++b) {
    Bone& bone = bones.emplace_back();
    if (auto status = read_bone(in, h.bone_flags, bone); !status) {
      return failed(status.error(), "bone", b);
    }
    bone.name = sanitize_name((*bone_names)[b]);
  }
  *bone_names = NameList();  // freed before the meshes

  const auto weight_index_width = static_cast<std::uint32_t>(width_for(h.bone_count));
  model.meshes.reserve(reservable(in, h.mesh_count, 11));
  for (std::uint32_t m = 0; m < h.mesh_count; ++m) {
    if (auto status = read_mesh(in, h.mesh_flags, weight_index_width, model.meshes.emplace_back());
        !status) {
      return failed(status.error(), "mesh", m);
    }
  }

  // Each material takes at least its four names' 0 bytes and its flag byte.
  model.materials.reserve(reservable(in, h.material_count, 5));
  std::string scratch;
  for (std::uint32_t m = 0; m < h.material_count; ++m) {
    if (auto status = read_material(in, scratch, model.materials.emplace_back()); !status) {
      return failed(status.error(), "material", m);
    }
  }

  if (auto status = read_blend_shapes(in, model); !status) {
    return std::unexpected(std::move(status.error()));
  }
  return model;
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
