#include "norvik/model/model_file_type_vorn.hpp"

#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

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

template <class T>
T load(const std::byte* bytes) {
  T value;
  std::memcpy(&value, bytes, sizeof value);
  return value;
}

std::string_view slot_name(TextureUsage usage) {
  switch (usage) {
    case TextureUsage::Unknown: return {};  // "extra" and the texture's index
    case TextureUsage::Albedo: return "albedo";
    case TextureUsage::Diffuse: return "diffuse";
    case TextureUsage::Specular: return "specular";
    case TextureUsage::Normal: return "normal";
    case TextureUsage::Emissive: return "emissive";
    case TextureUsage::Gloss: return "gloss";
    case TextureUsage::Roughness: return "roughness";
    case TextureUsage::AmbientOcclusion: return "ao";
    case TextureUsage::Cavity: return "cavity";
  }
  platform::fatal("texture usage out of range");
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
    const std::string_view fixed = slot_name(texture.usage);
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

// The large arrays are not copied into the tree: their properties encode the values straight
// from the model when the tree is written (the model outlives the tree, see build_tree).

// Field `offset` (a T) of every vertex record.
template <class T>
void view_field(vorn::VornProperty& property, const VertexBuffer& vertices, std::size_t offset) {
  const std::size_t count = vertices.vertex_count();
  const std::size_t stride = vertices.stride();
  const std::byte* first = count == 0 ? nullptr : vertices.data().data() + offset;
  property.set_source<T>(count, [=](io::BufferedWriter& out) {
    const std::byte* next = first;
    return vorn::write_values<T>(out, count, [&](T* values, std::size_t n) {
      for (std::size_t i = 0; i < n; ++i, next += stride) values[i] = load<T>(next);
    });
  });
}

// For each vertex in order, each weight slot in order: the bone index (as a T) or the value.
template <class T, bool Bones>
void view_weights(vorn::VornProperty& property, const VertexBuffer& vertices) {
  const std::size_t slots = vertices.maximum_influence();
  const std::size_t count = vertices.vertex_count() * slots;
  const std::size_t to_next_record = vertices.stride() - 6 * slots;
  const std::byte* first = count == 0 ? nullptr : vertices.data().data() + vertices.weight_offset(0);
  property.set_source<T>(count, [=](io::BufferedWriter& out) {
    const std::byte* weight = first;
    std::size_t slot = 0;
    return vorn::write_values<T>(out, count, [&](T* values, std::size_t n) {
      for (std::size_t i = 0; i < n; ++i) {
        if constexpr (Bones) {
          values[i] = static_cast<T>(load<std::uint16_t>(weight));
        } else {
          values[i] = load<float>(weight + 2);
        }
        weight += 6;
        if (++slot == slots) {
          slot = 0;
          weight += to_next_record;
        }
      }
    });
  });
}

void add_weights(VornNode& node, const VertexBuffer& vertices, std::size_t bone_count) {
  vorn::VornProperty& bones = node.create_property(vorn::index_type(bone_count), "wb");
  vorn::with_index_width(bones.type(), [&]<class T>(T) { view_weights<T, true>(bones, vertices); });
  view_weights<float, false>(node.create_property(Type::Float, "wv"), vertices);
}

// Each triangle is written third, second, first: the winding is reversed.
template <class T>
void view_faces(vorn::VornProperty& property, const FaceBuffer& faces) {
  const Face* first = faces.begin();
  const std::size_t count = 3 * faces.len();
  property.set_source<T>(count, [=](io::BufferedWriter& out) {
    const Face* face = first;
    std::size_t corner = 0;  // of *face still to write: 0 third, 1 second, 2 first
    return vorn::write_values<T>(out, count, [&](T* values, std::size_t n) {
      std::size_t i = 0;
      // A piece may end inside a face: finish the face it stopped in first.
      for (; corner != 0 && i < n; ++i) {
        values[i] = static_cast<T>(corner == 1 ? face->second : face->first);
        corner = (corner + 1) % 3;
        if (corner == 0) ++face;
      }
      for (; i + 3 <= n; i += 3, ++face) {
        values[i] = static_cast<T>(face->third);
        values[i + 1] = static_cast<T>(face->second);
        values[i + 2] = static_cast<T>(face->first);
      }
      for (; i < n; ++i) {
        values[i] = static_cast<T>(corner == 0 ? face->third : face->second);
        ++corner;
      }
    });
  });
}

// Returns the mesh node's hash.
std::uint64_t add_mesh(VornNode& model_node, const Mesh& mesh, std::size_t bone_count,
                       const std::vector<std::uint64_t>& material_hashes) {
  const VertexBuffer& vertices = mesh.vertices;
  VornNode& node = model_node.add_node(VornNodeId::Mesh);
  node.create_property(Type::Byte, "ul").push(static_cast<std::uint8_t>(vertices.uv_layers()));
  node.create_property(Type::Byte, "mi").push(static_cast<std::uint8_t>(vertices.maximum_influence()));
  view_field<Vector3>(node.create_property(Type::Vector3, "vp"), vertices, VertexBuffer::position_offset);
  view_field<Vector3>(node.create_property(Type::Vector3, "vn"), vertices, VertexBuffer::normal_offset);
  if (vertices.colors()) {
    // The four colour bytes as one little-endian integer: the file keeps them in stored order.
    view_field<std::uint32_t>(node.create_property(Type::Integer32, "vc"), vertices,
                              vertices.color_offset());
  }
  for (std::uint32_t layer = 0; layer < vertices.uv_layers(); ++layer) {
    view_field<Vector2>(node.create_property(Type::Vector2, numbered("u", layer)), vertices,
                        vertices.uv_offset(layer));
  }
  if (bone_count != 0) add_weights(node, vertices, bone_count);

  vorn::VornProperty& faces = node.create_property(vorn::index_type(vertices.vertex_count()), "f");
  vorn::with_index_width(faces.type(), [&]<class T>(T) { view_faces<T>(faces, mesh.faces); });

  if (!mesh.material_indices.empty()) {
    const std::int64_t material = mesh.material_indices.front();
    if (material >= 0 && static_cast<std::uint64_t>(material) < material_hashes.size()) {
      node.create_property(Type::Integer64, "m").push(material_hashes[static_cast<std::size_t>(material)]);
    }
  }
  return node.hash;
}

void add_blend_shape(VornNode& model_node, const BlendShape& shape, std::uint64_t mesh_hash) {
  VornNode& node = model_node.add_node(VornNodeId::BlendShape);
  node.create_property(Type::String, "n").push(shape.name);
  node.create_property(Type::Integer64, "b").push(mesh_hash);
  std::uint32_t largest = 0;
  for (std::uint32_t index : shape.vertex_indices) largest = index > largest ? index : largest;
  vorn::VornProperty& indices = node.create_property(vorn::index_type(largest), "vi");
  vorn::with_index_width(indices.type(), [&]<class T>(T) {
    if constexpr (std::is_same_v<T, std::uint32_t>) {
      indices.set_view(shape.vertex_indices.span());
    } else {
      const std::uint32_t* first = shape.vertex_indices.data();
      const std::size_t count = shape.vertex_indices.size();
      indices.set_source<T>(count, [=](io::BufferedWriter& out) {
        const std::uint32_t* next = first;
        return vorn::write_values<T>(out, count, [&](T* values, std::size_t n) {
          for (std::size_t i = 0; i < n; ++i) values[i] = static_cast<T>(*next++);
        });
      });
    }
  });
  node.create_property(Type::Vector3, "vp").set_view(shape.target_positions.span());
  node.create_property(Type::Float, "ts").push(shape.target_scale);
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
    mesh_hashes.push_back(add_mesh(model_node, mesh, model.skeleton.bones.size(), material_hashes));
  }

  for (const BlendShape& shape : model.blend_shapes) {
    add_blend_shape(model_node, shape, mesh_hashes[shape.base_mesh]);
  }

  vorn::VornFile file;
  file.push(std::move(root));
  return file;
}

io::IoStatus to_vorn(const std::filesystem::path& source, const Model& model) {
  auto file = build_tree(model);
  if (!file) return std::unexpected(std::move(file.error()));
  return file->write(vorn::output_path(source));
}

}  // namespace norvik::model::model_file_type_vorn
