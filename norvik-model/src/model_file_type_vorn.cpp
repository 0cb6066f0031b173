#include "norvik/model/model_file_type_vorn.hpp"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <memory>
#include <vector>

#include "norvik/io/file_output.hpp"
#include "norvik/model/blend_deltas.hpp"
#include "norvik/platform/fatal.hpp"
#include "norvik/vorn/asset_output.hpp"

namespace norvik::model::model_file_type_vorn {
namespace {

using vorn::VornNode;
using vorn::VornNodeId;
using Type = vorn::VornPropertyType;

Vector4 as_vector4(Quaternion q) { return {q.x, q.y, q.z, q.w}; }

// `prefix` followed by `number` in decimal: "u1", "extra2", "norvik_bone_3".
std::string numbered(std::string_view prefix, std::size_t number) {
  std::string text(prefix);
  text += std::to_string(number);
  return text;
}

void add_skeleton(VornNode& model_node, const Skeleton& skeleton) {
  VornNode& skeleton_node = model_node.add_node(VornNodeId::Skeleton);
  for (std::size_t i = 0; i < skeleton.bones.size(); ++i) {
    const Bone& bone = skeleton.bones[i];
    VornNode& node = skeleton_node.add_node(VornNodeId::Bone);
    node.create_property(Type::String, "n").push(bone.name ? *bone.name : numbered("norvik_bone_", i));
    node.create_property(Type::Integer32, "p").push(static_cast<std::uint32_t>(bone.parent));
    // A position is written only together with its rotation.
    if (bone.local_position && bone.local_rotation) {
      node.create_property(Type::Vector3, "lp").push(*bone.local_position);
      node.create_property(Type::Vector4, "lr").push(as_vector4(*bone.local_rotation));
    }
    if (bone.world_position && bone.world_rotation) {
      node.create_property(Type::Vector3, "wp").push(*bone.world_position);
      node.create_property(Type::Vector4, "wr").push(as_vector4(*bone.world_rotation));
    }
    if (bone.scale) node.create_property(Type::Vector3, "s").push(*bone.scale);
  }
}

// Returns the material node's hash.
std::uint64_t add_material(VornNode& model_node, const Material& material) {
  VornNode& node = model_node.add_node(VornNodeId::Material);
  node.create_property(Type::String, "n").push(material.name);
  node.create_property(Type::String, "t").push("pbr");
  // Slot names already used on this material. Only the fixed names can repeat: an "extra"
  // name carries the texture's own index, so a bit per usage is the whole set.
  std::uint32_t used = 0;
  for (std::size_t k = 0; k < material.textures.size(); ++k) {
    const MaterialTexture& texture = material.textures[k];
    VornNode& file = node.add_node(VornNodeId::File);
    file.create_property(Type::String, "p").push(texture.file_name);
    const std::string_view fixed = name_of(texture.usage).slot;  // none: "extra" and k
    const std::uint32_t bit = std::uint32_t{1} << static_cast<unsigned>(texture.usage);
    std::string slot;
    if (fixed.empty() || (used & bit) != 0) {
      slot = numbered("extra", k);
    } else {
      slot = fixed;
      used |= bit;
    }
    node.create_property(Type::Integer64, slot).push(file.hash);
  }
  return node.hash;
}

// The large arrays are not copied into the tree: their properties are runs of the source, read
// and transformed when the tree is encoded.

void add_weights(VornNode& node, const Mesh& mesh, std::size_t bone_count) {
  const io::Run slots{mesh.weights.offset, std::uint64_t{mesh.vertex_count} * mesh.maximum_influence,
                      mesh.weight_bone_width + 4, mesh.weight_bone_width + 4};
  vorn::VornProperty& bones = node.create_property(vorn::index_type(bone_count), "wb");
  // A bone index is 16 bits: a wider one keeps its low 16 bits.
  bones.set_run(io::RunValues::unsigned_integers(
      slots.field(0, mesh.weight_bone_width),
      static_cast<std::uint32_t>(vorn::value_size(bones.type())), 0xFFFF));
  node.create_property(Type::Float, "wv")
      .set_run(io::RunValues::copied(slots.field(mesh.weight_bone_width, 4)));
}

// Returns the mesh node's hash.
std::uint64_t add_mesh(VornNode& model_node, const Mesh& mesh, std::size_t bone_count,
                       const std::vector<float>& position_factors,
                       const std::vector<std::uint64_t>& material_hashes) {
  const std::uint64_t vertices = mesh.vertex_count;
  VornNode& node = model_node.add_node(VornNodeId::Mesh);
  node.create_property(Type::Byte, "ul").push(static_cast<std::uint8_t>(mesh.uv_layers));
  node.create_property(Type::Byte, "mi").push(static_cast<std::uint8_t>(mesh.maximum_influence));
  node.create_property(Type::Vector3, "vp")
      .set_run(io::RunValues::scaled({mesh.positions.offset, vertices, mesh.positions.stride, 12},
                                     position_factors));
  // Without normals in the source every normal is zero.
  node.create_property(Type::Vector3, "vn")
      .set_run(mesh.normals ? io::RunValues::copied({mesh.normals->offset, vertices, mesh.normals->stride, 12})
                            : io::RunValues::zeros(vertices, 12));
  if (mesh.colors) {
    // The four colour bytes as one little-endian integer: the file keeps them in stored order.
    node.create_property(Type::Integer32, "vc")
        .set_run(io::RunValues::copied({mesh.colours.offset, vertices, mesh.colours.stride, 4}));
  }
  const io::Run uvs{mesh.uvs.offset, vertices, 8 * mesh.uv_layers, 8 * mesh.uv_layers};
  for (std::uint32_t layer = 0; layer < mesh.uv_layers; ++layer) {
    node.create_property(Type::Vector2, numbered("u", layer))
        .set_run(io::RunValues::copied(uvs.field(8 * layer, 8)));
  }
  if (bone_count != 0) add_weights(node, mesh, bone_count);

  // Each triangle is written third, second, first: the winding is reversed.
  vorn::VornProperty& faces = node.create_property(vorn::index_type(vertices), "f");
  const std::uint32_t face_bytes = 3 * mesh.face_index_width;
  faces.set_run(io::RunValues::reversed_triples({mesh.faces.offset, mesh.face_count, face_bytes, face_bytes},
                                                static_cast<std::uint32_t>(vorn::value_size(faces.type()))));

  if (const auto material = used_material(mesh); material && *material < material_hashes.size()) {
    node.create_property(Type::Integer64, "m").push(material_hashes[static_cast<std::size_t>(*material)]);
  }
  return node.hash;
}

// The vertices and target positions are placed after encoding (see place_blend_shapes).
void add_blend_shape(VornNode& model_node, const BlendShape& shape, std::uint64_t mesh_hash) {
  VornNode& node = model_node.add_node(VornNodeId::BlendShape);
  node.create_property(Type::String, "n").push(shape.name);
  node.create_property(Type::Integer64, "b").push(mesh_hash);
  node.create_property(vorn::index_type(shape.largest_vertex), "vi").set_placed(shape.vertex_count);
  node.create_property(Type::Vector3, "vp").set_placed(shape.vertex_count);
  node.create_property(Type::Float, "ts").push(shape.target_scale);
}

// ---- placing the blend shapes -----------------------------------------------------------

// Memory for the values of the shapes of one mesh while they are placed, shared among them.
constexpr std::size_t placing_bytes = std::size_t{4} << 20;

// One shape's values on their way to their places: its vertices and its target positions,
// gathered a few at a time and written at the next place of each.
struct ShapePlacement {
  std::uint64_t count = 0, done = 0;
  std::uint32_t largest = 0;
  std::uint32_t index_width = 1;
  std::uint64_t indices_at = 0, targets_at = 0;  // where the next values go in the output
  std::size_t capacity = 1;                      // values gathered before they are written
  std::size_t gathered = 0;
  std::unique_ptr<std::byte[]> indices, targets;  // room for `capacity` values each

  void add(std::uint32_t vertex, const Vector3& target) noexcept {
    std::byte* index = indices.get() + gathered * index_width;
    switch (index_width) {
      case 1: *index = static_cast<std::byte>(vertex); break;
      case 2: std::memcpy(index, &vertex, 2); break;
      default: std::memcpy(index, &vertex, 4); break;
    }
    std::memcpy(targets.get() + gathered * 12, &target, 12);
    ++gathered;
    ++done;
  }
  io::IoStatus write_out(io::BufferedWriter& out) {
    if (gathered == 0) return {};
    const std::size_t index_bytes = gathered * index_width, target_bytes = gathered * 12;
    if (auto status = out.place(indices_at, indices.get(), index_bytes); !status) return status;
    if (auto status = out.place(targets_at, targets.get(), target_bytes); !status) return status;
    indices_at += index_bytes;
    targets_at += target_bytes;
    gathered = 0;
    return {};
  }
};

// The shapes of mesh `k` (their indices in model.blend_shapes): one walk over the mesh's deltas
// gives each its vertices, in rising order, and its target positions (position + offset, then
// the model's factors), at the places the encoder left (`placed`: "vi" and "vp" of every shape).
io::IoStatus place_mesh_shapes(const Model& model, std::uint32_t k,
                               const std::vector<std::size_t>& shapes,
                               const std::vector<std::uint64_t>& placed, io::ByteSource& source,
                               io::BufferedWriter& out) {
  const Mesh& mesh = model.meshes[k];
  std::vector<ShapePlacement> placements(shapes.size());
  // Name index -> placement + 1 (0: no shape of this mesh). As long as the name indices go,
  // which the reader's own table of them already is.
  std::uint32_t largest_name = 0;
  for (std::size_t i : shapes) largest_name = std::max(largest_name, model.blend_shapes[i].name_index);
  std::vector<std::uint32_t> slot_of(std::size_t{largest_name} + 1, 0);
  const std::size_t share = std::max<std::size_t>(placing_bytes / shapes.size() / 16, 1);
  for (std::size_t i = 0; i < shapes.size(); ++i) {
    const BlendShape& shape = model.blend_shapes[shapes[i]];
    ShapePlacement& p = placements[i];
    p.count = shape.vertex_count;
    p.largest = shape.largest_vertex;
    p.index_width = static_cast<std::uint32_t>(vorn::value_size(vorn::index_type(shape.largest_vertex)));
    p.indices_at = placed[2 * shapes[i]];
    p.targets_at = placed[2 * shapes[i] + 1];
    p.capacity = static_cast<std::size_t>(std::min<std::uint64_t>(share, shape.vertex_count));
    p.indices = std::make_unique_for_overwrite<std::byte[]>(p.capacity * p.index_width);
    p.targets = std::make_unique_for_overwrite<std::byte[]>(p.capacity * 12);
    slot_of[shape.name_index] = static_cast<std::uint32_t>(i + 1);
  }

  auto changed = [&](std::uint64_t at) {
    return std::unexpected(io::source_changed(at, "its blend-shape deltas differ from when it was read"));
  };
  const float* const factors_first = model.position_factors.data();
  const float* const factors_end = factors_first + model.position_factors.size();
  io::BufferedReader in(source, mesh.deltas.offset, io::RunBuffers::piece_bytes);
  io::RunCursor positions(source, {mesh.positions.offset, mesh.vertex_count, mesh.positions.stride, 12});
  DeltaPosition where;
  auto walked = for_each_delta(in, mesh.vertex_count, where,
                               [&](std::uint64_t v, std::uint32_t index, Vector3 offset,
                                   std::uint64_t at) -> io::IoStatus {
    if (negligible(offset)) return {};
    const std::uint32_t slot = index < slot_of.size() ? slot_of[index] : 0;
    if (slot == 0) return changed(at);
    ShapePlacement& p = placements[slot - 1];
    if (p.done == p.count || v > p.largest) return changed(at);
    auto entry = positions.entry(v);
    if (!entry) return std::unexpected(std::move(entry.error()));
    Vector3 target;
    std::memcpy(&target, *entry, 12);
    target = {target.x + offset.x, target.y + offset.y, target.z + offset.z};
    for (const float* factor = factors_first; factor != factors_end; ++factor) {
      target = {target.x * *factor, target.y * *factor, target.z * *factor};
    }
    p.add(static_cast<std::uint32_t>(v), target);
    if (p.gathered == p.capacity) return p.write_out(out);
    return {};
  });
  if (!walked) {
    if (walked.error().kind == io::IoErrorKind::Os) return walked;
    return changed(in.offset());
  }
  for (ShapePlacement& p : placements) {
    if (p.done != p.count) return changed(mesh.deltas.offset);
    if (auto status = p.write_out(out); !status) return status;
  }
  return {};
}

io::IoStatus place_blend_shapes(const Model& model, const std::vector<std::uint64_t>& placed,
                                io::ByteSource& source, io::BufferedWriter& out) {
  NORVIK_CHECK(placed.size() == 2 * model.blend_shapes.size(),
               "the encoder left room for another number of blend-shape values");
  std::vector<std::vector<std::size_t>> shapes_of(model.meshes.size());
  for (std::size_t i = 0; i < model.blend_shapes.size(); ++i) {
    shapes_of[model.blend_shapes[i].base_mesh].push_back(i);
  }
  for (std::uint32_t k = 0; k < model.meshes.size(); ++k) {
    if (shapes_of[k].empty()) continue;
    if (auto status = place_mesh_shapes(model, k, shapes_of[k], placed, source, out); !status) {
      return status;
    }
  }
  return {};
}

}  // namespace

io::IoResult<vorn::VornFile> build_tree(const Model& model) {
  // Checked first, so that a model that cannot be written costs no tree.
  for (std::size_t i = 0; i < model.blend_shapes.size(); ++i) {
    const BlendShape& shape = model.blend_shapes[i];
    if (shape.base_mesh >= model.meshes.size()) {
      auto error = io::invalid_data("blend shape \"" + shape.name + "\" deforms mesh " +
                                    std::to_string(shape.base_mesh) + ", but the model has " +
                                    std::to_string(model.meshes.size()) + " meshes");
      error.within("blend shape " + std::to_string(i));
      return std::unexpected(std::move(error));
    }
  }

  VornNode root = VornNode::root();
  VornNode& model_node = root.add_node(VornNodeId::Model);
  if (!model.skeleton.bones.empty()) add_skeleton(model_node, model.skeleton);

  std::vector<std::uint64_t> material_hashes;
  material_hashes.reserve(model.materials.size());
  for (const Material& material : model.materials) material_hashes.push_back(add_material(model_node, material));

  std::vector<std::uint64_t> mesh_hashes;
  mesh_hashes.reserve(model.meshes.size());
  for (const Mesh& mesh : model.meshes) {
    mesh_hashes.push_back(add_mesh(model_node, mesh, model.skeleton.bones.size(),
                                   model.position_factors, material_hashes));
  }

  for (const BlendShape& shape : model.blend_shapes) {
    add_blend_shape(model_node, shape, mesh_hashes[shape.base_mesh]);
  }

  vorn::VornFile file;
  file.push(std::move(root));
  return file;
}

io::IoStatus encode(const vorn::VornFile& tree, const Model& model, io::ByteSource& source,
                    io::BufferedWriter& out) {
  std::vector<std::uint64_t> placed;
  if (auto status = tree.encode(out, &source, &placed); !status) return status;
  if (auto status = out.flush(); !status) return status;
  return place_blend_shapes(model, placed, source, out);
}

io::IoStatus to_vorn(const std::filesystem::path& path, const Model& model, io::ByteSource& source) {
  auto tree = build_tree(model);
  if (!tree) return std::unexpected(std::move(tree.error()));
  // Checked before the file is created, so an over-large tree leaves nothing behind.
  if (auto status = tree->check_limits(); !status) return status;
  return io::write_file_replacing(vorn::output_path(path), [&](io::BufferedWriter& out) {
    return encode(*tree, model, source, out);
  });
}

}  // namespace norvik::model::model_file_type_vorn
