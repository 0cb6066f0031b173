#include "norvik/model/model_file_type_vorn.hpp"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <memory>
#include <new>
#include <vector>

#include "norvik/io/file_output.hpp"
#include "norvik/io/width.hpp"
#include "norvik/model/model_schema.hpp"
#include "norvik/platform/fatal.hpp"
#include "norvik/vorn/vorn_encode.hpp"

namespace norvik::model::model_file_type_vorn {
namespace {

using vorn::schema::add;
using vorn::VornNode;
using vorn::VornNodeId;

Vector4 as_vector4(Quaternion q) { return {q.x, q.y, q.z, q.w}; }

void add_skeleton(VornNode& model_node, const Skeleton& skeleton) {
  VornNode& skeleton_node = model_node.add_node(VornNodeId::Skeleton);
  for (std::size_t i = 0; i < skeleton.bones.size(); ++i) {
    const Bone& bone = skeleton.bones[i];
    VornNode& node = skeleton_node.add_node(VornNodeId::Bone);
    add(node, schema::bone::name).push(bone.name ? *bone.name : schema::bone::unnamed.name(i));
    add(node, schema::bone::parent).push(static_cast<std::uint32_t>(bone.parent));
    // A position is written only together with its rotation.
    if (bone.local_position && bone.local_rotation) {
      add(node, schema::bone::local_position).push(*bone.local_position);
      add(node, schema::bone::local_rotation).push(as_vector4(*bone.local_rotation));
    }
    if (bone.world_position && bone.world_rotation) {
      add(node, schema::bone::world_position).push(*bone.world_position);
      add(node, schema::bone::world_rotation).push(as_vector4(*bone.world_rotation));
    }
    if (bone.scale) add(node, schema::bone::scale).push(*bone.scale);
  }
}

// Returns the material node's hash.
std::uint64_t add_material(VornNode& model_node, const Material& material) {
  VornNode& node = model_node.add_node(VornNodeId::Material);
  add(node, schema::material::name).push(material.name);
  static const text::SharedText pbr(schema::material::pbr);  // shared by every material
  add(node, schema::material::shading).push(pbr);
  // Slot names already used on this material. Only the fixed names can repeat: an "extra"
  // name carries the texture's own index, so a bit per usage is the whole set.
  std::uint32_t used = 0;
  for (std::size_t k = 0; k < material.textures.size(); ++k) {
    const MaterialTexture& texture = material.textures[k];
    const std::uint64_t file_hash = node.add_node(VornNodeId::File).hash;
    add(node.children.back(), schema::file::path).push(texture.file_name);
    const std::string_view fixed = name_of(texture.usage).slot;  // none: "extra" and k
    const std::uint32_t bit = std::uint32_t{1} << static_cast<unsigned>(texture.usage);
    if (fixed.empty() || (used & bit) != 0) {
      add(node, schema::material::extra, k).push(file_hash);
    } else {
      node.create_property(schema::material::slot_type, fixed).push(file_hash);
      used |= bit;
    }
  }
  return node.hash;
}

// The large arrays are not copied into the tree: their properties are runs of the source, read
// and transformed when the tree is encoded.

void add_weights(VornNode& node, const Mesh& mesh, std::size_t bone_count) {
  vorn::VornProperty& bones = add(node, schema::mesh::weight_bones, bone_count);
  // A bone index is 16 bits: a wider one keeps its low 16 bits.
  bones.set_run(io::RunValues::unsigned_integers(
      mesh.weight_bones, static_cast<std::uint32_t>(vorn::value_size(bones.type())), 0xFFFF));
  add(node, schema::mesh::weight_values).set_run(io::RunValues::copied(mesh.weight_values));
}

// Returns the mesh node's hash.
std::uint64_t add_mesh(VornNode& model_node, const Mesh& mesh, std::size_t bone_count,
                       const std::vector<float>& position_factors,
                       const std::vector<std::uint64_t>& material_hashes) {
  VornNode& node = model_node.add_node(VornNodeId::Mesh);
  add(node, schema::mesh::uv_layers).push(static_cast<std::uint8_t>(mesh.uv_layers()));
  add(node, schema::mesh::maximum_influence).push(static_cast<std::uint8_t>(mesh.maximum_influence));
  add(node, schema::mesh::positions).set_run(io::RunValues::scaled(mesh.positions, position_factors));
  // Without normals in the source every normal is zero.
  add(node, schema::mesh::normals)
      .set_run(mesh.normals ? io::RunValues::copied(*mesh.normals) : io::RunValues::zeros(mesh.vertex_count, 12));
  // The four colour bytes as one little-endian integer: the file keeps them in stored order.
  if (mesh.colours) add(node, schema::mesh::colours).set_run(io::RunValues::copied(*mesh.colours));
  for (std::size_t layer = 0; layer < mesh.uvs.size(); ++layer) {
    add(node, schema::mesh::uvs, layer).set_run(io::RunValues::copied(mesh.uvs[layer]));
  }
  if (bone_count != 0) add_weights(node, mesh, bone_count);

  // Each triangle is stored in reversed winding.
  vorn::VornProperty& faces = add(node, schema::mesh::faces, mesh.vertex_count);
  faces.set_run(io::RunValues::reversed_triples(mesh.faces, static_cast<std::uint32_t>(vorn::value_size(faces.type()))));

  if (const auto material = used_material(mesh); material && *material < material_hashes.size()) {
    add(node, schema::mesh::material).push(material_hashes[static_cast<std::size_t>(*material)]);
  }
  return node.hash;
}

ShapeRooms add_blend_shape(VornNode& model_node, const BlendShape& shape, std::uint64_t mesh_hash) {
  VornNode& node = model_node.add_node(VornNodeId::BlendShape);
  add(node, schema::blend_shape::name).push(shape.name);
  add(node, schema::blend_shape::mesh).push(mesh_hash);
  const ShapeRooms rooms{
      node.create_placed(vorn::index_type(shape.largest_vertex), schema::blend_shape::vertices.name,
                         shape.vertex_count),
      node.create_placed(schema::blend_shape::targets.type, schema::blend_shape::targets.name,
                         shape.vertex_count)};
  add(node, schema::blend_shape::target_scale).push(shape.target_scale);
  return rooms;
}

// ---- placing the blend shapes -----------------------------------------------------------

// Memory for the values of the shapes of one mesh while they are placed, shared among them.
constexpr std::size_t placing_bytes = std::size_t{4} << 20;

// One shape's values on their way to their places: gathered in its share of the placing memory
// (each vertex in the shape's index width, each target scaled) and written out at the shape's
// next places whenever the share is full. The first four members are all that placing one
// target reads: one bucket, one test for the way out.
struct ShapeBucket {
  std::byte* next_index = nullptr;
  std::byte* next_target = nullptr;
  std::byte* target_end = nullptr;  // as far as the share goes, or the shape's values
  std::uint32_t index_width = 1;
  std::uint32_t largest = 0;        // no vertex may be larger: the index width was chosen for it
  std::byte* indices = nullptr;     // the share: room for `capacity` indices (and three bytes
  std::byte* targets = nullptr;     // more, see Placer::place) and `capacity` targets
  std::size_t capacity = 0;
  std::uint64_t left = 0;           // values not yet written out, gathered ones included
  std::uint64_t indices_at = 0, targets_at = 0;  // where the next values go in the output

  std::size_t gathered() const noexcept { return static_cast<std::size_t>(next_target - targets) / 12; }
  // Room until the share is full or the shape has all its values.
  void open_room() noexcept {
    next_index = indices;
    next_target = targets;
    target_end = targets + static_cast<std::size_t>(std::min<std::uint64_t>(capacity, left)) * 12;
  }
  io::IoStatus write_out(io::BufferedWriter& out) {
    const std::size_t count = gathered();
    if (count == 0) return {};
    const std::size_t index_bytes = count * index_width, target_bytes = count * 12;
    if (auto status = out.place(indices_at, indices, index_bytes); !status) return status;
    if (auto status = out.place(targets_at, targets, target_bytes); !status) return status;
    indices_at += index_bytes;
    targets_at += target_bytes;
    left -= count;
    open_room();
    return {};
  }
};

// Places the targets of one mesh's shapes as the model's walk hands them over: each target
// scaled by the model's factors, at the next place of its shape. Per target, one bucket and one
// test for the way out; the shares are written round-robin, so smaller shares would cost more
// writes than they save.
class Placer final : public TargetSink {
 public:
  Placer(const Model& model, std::uint32_t mesh, const std::vector<std::size_t>& shapes,
         const std::vector<ShapeRooms>& rooms, const std::vector<std::uint64_t>& offsets,
         io::BufferedWriter& out)
      : out_(out), factors_(model.position_factors), changed_at_(model.meshes[mesh].deltas.offset) {
    // A bucket for each shape index over the range of this mesh's shapes (the reader makes them
    // one after another); one of another mesh in between keeps an empty one.
    first_ = *std::min_element(shapes.begin(), shapes.end());
    buckets_.resize(*std::max_element(shapes.begin(), shapes.end()) - first_ + 1);
    const std::size_t share = std::max<std::size_t>(placing_bytes / shapes.size() / 16, 1);
    std::size_t bytes = 0;
    for (const std::size_t i : shapes) {
      const BlendShape& shape = model.blend_shapes[i];
      ShapeBucket& b = buckets_[i - first_];
      b.largest = shape.largest_vertex;
      b.index_width = io::width_for(shape.largest_vertex);
      b.capacity = static_cast<std::size_t>(std::min<std::uint64_t>(share, shape.vertex_count));
      b.left = shape.vertex_count;
      b.indices_at = offsets.at(rooms[i].vertices.index);
      b.targets_at = offsets.at(rooms[i].targets.index);
      bytes += b.capacity * (b.index_width + 12) + 3;
    }
    memory_ = std::make_unique_for_overwrite<std::byte[]>(bytes);
    std::byte* next = memory_.get();
    for (const std::size_t i : shapes) {
      ShapeBucket& b = buckets_[i - first_];
      b.targets = next;
      b.indices = next + b.capacity * 12;
      next = b.indices + b.capacity * b.index_width + 3;
      b.open_room();
    }
  }

  io::IoStatus take(std::span<const ShapeTarget> targets) override {
    // The common numbers of factors get loops of their own: none, and the one of a scaled run.
    switch (factors_.size()) {
      case 0: return place(targets, [](Vector3 p) { return p; });
      case 1: return place(targets, [f = factors_[0]](Vector3 p) { return Vector3{p.x * f, p.y * f, p.z * f}; });
      default:
        return place(targets, [first = factors_.data(), end = factors_.data() + factors_.size()](Vector3 p) {
          for (const float* f = first; f != end; ++f) p = {p.x * *f, p.y * *f, p.z * *f};
          return p;
        });
    }
  }

  // After the walk: every shape got all its values, the last of them written.
  io::IoStatus finish() {
    for (ShapeBucket& b : buckets_) {
      if (b.gathered() != b.left) return changed();
      if (auto status = b.write_out(out_); !status) return status;
    }
    return {};
  }

 private:
  template <class Scale>
  io::IoStatus place(std::span<const ShapeTarget> targets, Scale scale) {
    // In locals: the stores below go through byte pointers, which could alias any member.
    ShapeBucket* const buckets = buckets_.data();
    const std::size_t bucket_count = buckets_.size();
    const std::size_t first = first_;
    for (const ShapeTarget& t : targets) {
      const std::size_t at = t.shape - first;  // wraps past the end for a shape below first
      if (at >= bucket_count) [[unlikely]] return changed();
      ShapeBucket& b = buckets[at];
      if (b.next_target == b.target_end || t.vertex > b.largest) [[unlikely]] {
        if (auto status = make_room(b, t.vertex); !status) return status;
      }
      std::byte* const index = b.next_index;
      std::byte* const target = b.next_target;
      // All four bytes of the vertex, little-endian: its low bytes are the index, the others are
      // covered by the next index or fall in the three bytes past the share.
      std::memcpy(index, &t.vertex, 4);
      const Vector3 scaled = scale(t.position);
      std::memcpy(target, &scaled, 12);
      b.next_index = index + b.index_width;
      b.next_target = target + 12;
    }
    return {};
  }

  // Out of the way of the loop: a full share is written out; a shape that has all its values
  // already, or is not one of this mesh's, or a vertex larger than was counted, means the deltas
  // changed.
  [[gnu::noinline]] io::IoStatus make_room(ShapeBucket& b, std::uint32_t vertex) {
    if (vertex > b.largest) return changed();
    if (auto status = b.write_out(out_); !status) return status;
    if (b.next_target == b.target_end) return changed();
    return {};
  }

  std::unexpected<io::IoError> changed() const {
    return std::unexpected(deltas_changed(changed_at_));
  }

  io::BufferedWriter& out_;
  const std::vector<float>& factors_;
  std::uint64_t changed_at_;
  std::size_t first_ = 0;
  std::vector<ShapeBucket> buckets_;  // shape - first_ -> its bucket
  std::unique_ptr<std::byte[]> memory_;
};

io::IoStatus place_blend_shapes(const Model& model, const std::vector<ShapeRooms>& rooms,
                                const std::vector<std::uint64_t>& offsets, io::ByteSource& source,
                                io::BufferedWriter& out) {
  std::vector<std::vector<std::size_t>> shapes_of(model.meshes.size());
  for (std::size_t i = 0; i < model.blend_shapes.size(); ++i) {
    shapes_of[model.blend_shapes[i].base_mesh].push_back(i);
  }
  for (std::uint32_t k = 0; k < model.meshes.size(); ++k) {
    if (shapes_of[k].empty()) continue;
    Placer placer(model, k, shapes_of[k], rooms, offsets, out);
    if (auto status = walk_targets(model, k, source, placer); !status) return status;
    if (auto status = placer.finish(); !status) return status;
  }
  return {};
}

}  // namespace

io::IoResult<Tree> build_tree(const Model& model, std::pmr::memory_resource* arena) {
  // Checked first, so that a model that cannot be written costs no tree.
  if (auto valid = validate(model); !valid) return std::unexpected(std::move(valid.error()));

  Tree tree{vorn::VornFile(arena), {}};
  VornNode& root = tree.file.roots.emplace_back(VornNode::root(arena));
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

  tree.shapes.reserve(model.blend_shapes.size());
  for (const BlendShape& shape : model.blend_shapes) {
    tree.shapes.push_back(add_blend_shape(model_node, shape, mesh_hashes[shape.base_mesh]));
  }
  return tree;
}

io::IoStatus encode(const Tree& tree, const vorn::VornLayout& layout, const Model& model,
                    io::ByteSource& source, io::BufferedWriter& out) {
  io::RunBuffers buffers;
  if (auto status = vorn::encode(tree.file, layout, out, &source, buffers); !status) return status;
  return place_blend_shapes(model, tree.shapes, layout.rooms, source, out);
}

io::IoStatus encode(const Tree& tree, const Model& model, io::ByteSource& source, io::BufferedWriter& out) {
  auto layout = vorn::layout(tree.file);
  if (!layout) return std::unexpected(std::move(layout.error()));
  return encode(tree, *layout, model, source, out);
}

io::IoResult<io::Written> to_vorn(const std::filesystem::path& output, const Model& model,
                                  io::ByteSource& source, const io::WriteOptions& options) {
  // One arena for the whole tree: its nodes and small values come from a few blocks, given back
  // at once.
  std::pmr::monotonic_buffer_resource arena(std::size_t{64} << 10);
  auto tree = build_tree(model, &arena);
  if (!tree) return std::unexpected(std::move(tree.error()));
  io::WriteOptions write = options;
  write.source = &source;
  return vorn::write_file(output, tree->file, write,
                          [&](io::BufferedWriter& out, const vorn::VornLayout& layout) {
                            return encode(*tree, layout, model, source, out);
                          });
}

}  // namespace norvik::model::model_file_type_vorn
