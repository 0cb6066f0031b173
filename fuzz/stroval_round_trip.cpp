// A Stroval file that the reader accepts, scaled by 1 and written as Vorn in memory (its arrays
// read again from the input), gives a file that the Vorn reader accepts (every node length,
// count and string checked) and that encodes back to the same bytes; every bone, material,
// texture, mesh and blend shape is there, and every array holds what the reader's runs
// describe in the input, transformed as the format says (positions scaled, colours as
// integers, bone indices kept to 16 bits, faces reversed, blend-shape targets as position plus
// offset). A blend shape pointed at a missing mesh is then a clean error of the writer.
#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "ambrel/stroval.hpp"
#include "fuzz_support.hpp"
#include "norvik/io/run.hpp"
#include "norvik/model/model_file_type_vorn.hpp"
#include "norvik/model/model_schema.hpp"
#include "norvik/vorn/vorn_reader.hpp"

namespace {

namespace schema = norvik::model::schema;

using namespace norvik;
using namespace ambrel::fuzz;
using vorn::VornNodeId;
using Bytes = std::vector<std::byte>;

// Multiplies by the factors in turn, rounding to single precision after each, so the bytes can
// differ in the last bit from one multiplication by their product. Without factors the value
// passes through unchanged.
void append_scaled(Bytes& out, Vector3 v, const std::vector<float>& factors) {
  for (const float factor : factors) v = {v.x * factor, v.y * factor, v.z * factor};
  // The 12 bytes are the three floats x, y and z, which must lie in the struct without padding.
  const auto* bytes = reinterpret_cast<const std::byte*>(&v);
  out.insert(out.end(), bytes, bytes + 12);
}

void expect_values(const vorn::VornNode& node, std::string_view name, const Bytes& expected) {
  // The comparison is by bytes and covers the length too, so 0 and -0 count as different, as do
  // two NaNs with different bits.
  NORVIK_CHECK(std::ranges::equal(property(node, name).payload(), expected),
               "the values of \"" + std::string(name) + "\" are not those the reader's runs describe");
}

// Rebuilds each array from the source bytes and compares it with the node's property. `source`
// must be the input that the mesh's runs were read from.
void check_mesh(const vorn::VornNode& node, const model::Mesh& mesh, const model::Model& model,
                io::ByteSource& source) {
  const std::size_t vertices = mesh.vertex_count;
  const Bytes stored_positions = load(source, mesh.positions);
  Bytes positions;
  // The stored length must be a multiple of 12, or the last copy would read past the end. memcpy
  // is used because raw bytes need not be aligned for floats.
  for (std::size_t at = 0; at < stored_positions.size(); at += 12) {
    Vector3 p;
    std::memcpy(&p, &stored_positions[at], 12);
    append_scaled(positions, p, model.position_factors);
  }
  expect_values(node, schema::mesh::positions.name, positions);
  // A mesh without normals must still have the property, filled with zeros: two vertices give 24
  // zero bytes.
  expect_values(node, schema::mesh::normals.name, mesh.normals ? load(source, *mesh.normals) : Bytes(12 * vertices));
  if (mesh.colours) expect_values(node, schema::mesh::colours.name, load(source, *mesh.colours));
  for (std::uint32_t layer = 0; layer < mesh.uv_layers(); ++layer) {
    expect_values(node, schema::mesh::uvs.name(layer), load(source, mesh.uvs[layer]));
  }
  // Without bones the weight properties are not looked up at all.
  if (!model.skeleton.bones.empty()) {
    const std::size_t bone_width = mesh.weight_bones.width;
    const std::size_t out_width = vorn::value_size(property(node, schema::mesh::weight_bones.name).type());
    // The width follows the number of bones in the skeleton, not the largest bone index this mesh
    // uses.
    NORVIK_CHECK(property(node, schema::mesh::weight_bones.name).type() == vorn::index_type(model.skeleton.bones.size()),
                 "\"wb\" is not as wide as the bone count says");
    Bytes bones, values;
    const Bytes stored_bones = load(source, mesh.weight_bones);
    for (std::size_t at = 0; at < stored_bones.size(); at += bone_width) {
      // The mask comes before the change of width: a stored 0x00010002 is expected as 2.
      append_unsigned(bones, unsigned_at(&stored_bones[at], bone_width) & 0xFFFF, out_width);
    }
    values = load(source, mesh.weight_values);
    expect_values(node, schema::mesh::weight_bones.name, bones);
    expect_values(node, schema::mesh::weight_values.name, values);
  }
  const std::size_t index_width = mesh.face_index_width();
  // The written width depends on the vertex count alone, so it may differ from the width the input
  // uses; each index is therefore read in one width and appended in the other.
  NORVIK_CHECK(property(node, schema::mesh::faces.name).type() == vorn::index_type(vertices),
               "\"f\" is not as wide as the vertex count says");
  const std::size_t out_width = vorn::value_size(property(node, schema::mesh::faces.name).type());
  Bytes faces;
  const Bytes stored = load(source, mesh.faces);
  // One step is one triangle. With two-byte indices that is 6 bytes, and a stored 5, 6, 7 is
  // expected as 7, 6, 5.
  for (std::size_t at = 0; at < stored.size(); at += 3 * index_width) {
    for (const std::size_t corner : {2u, 1u, 0u}) {
      append_unsigned(faces, unsigned_at(&stored[at + corner * index_width], index_width), out_width);
    }
  }
  expect_values(node, schema::mesh::faces.name, faces);
}

// Each blend shape's "vi" and "vp" bytes, by shape, for one mesh: the targets as the model's
// walk hands them over, scaled here, apart from the writer's placing.
struct ShapeBytes {
  // Runs parallel to `targets`: the vertex at position i owns the 12 bytes from 12 * i.
  std::vector<std::uint32_t> vertices;
  Bytes targets;
};
// One walk over the mesh's deltas fills the entries of all its shapes. A shape that receives no
// target gets no entry here.
std::map<std::uint32_t, ShapeBytes> shapes_of(std::uint32_t mesh, const model::Model& model,
                                              io::ByteSource& source) {
  struct Collect final : model::TargetSink {
    const model::Model& model;
    std::map<std::uint32_t, ShapeBytes> shapes;
    explicit Collect(const model::Model& m) : model(m) {}
    io::IoStatus take(std::span<const model::ShapeTarget> targets) override {
      for (const model::ShapeTarget& t : targets) {
        // Creates the shape's entry at its first target and appends afterwards, so targets of
        // several shapes may come mixed and over several calls.
        ShapeBytes& shape = shapes[t.shape];
        shape.vertices.push_back(t.vertex);
        append_scaled(shape.targets, t.position, model.position_factors);
      }
      return {};
    }
  } collect(model);
  auto walked = norvik::model::walk_targets(model, mesh, source, collect);
  if (!walked) platform::fatal("the deltas of a mesh the reader accepted do not read: " + io::describe(walked.error()));
  // The explicit move is needed: a member of a local object is not moved by itself on return, and
  // the map would be copied.
  return std::move(collect.shapes);
}

// Matches nodes to the model by position: the second mesh node is compared with the second mesh.
// The node order within a kind is thus checked as well as the contents.
void check_tree(const vorn::VornFile& file, const model::Model& model, io::ByteSource& source) {
  NORVIK_CHECK(file.roots.size() == 1 && file.roots[0].children.size() == 1,
               "the tree is not one root with one model node");
  std::size_t skeletons = 0, materials = 0, meshes = 0, blend_shapes = 0;
  // Hashes of the mesh nodes met so far, by mesh index. A blend shape placed before its base mesh
  // finds no hash here and fails.
  std::vector<std::uint64_t> mesh_hashes;
  // Keeps the walked targets of each mesh, so a mesh with many shapes is walked once.
  std::map<std::uint32_t, std::map<std::uint32_t, ShapeBytes>> shapes_by_mesh;
  for (const auto& node : file.roots[0].children[0].children) {
    switch (node.identifier) {
      case VornNodeId::Skeleton:
        ++skeletons;
        NORVIK_CHECK(node.children.size() == model.skeleton.bones.size(), "bones are missing");
        break;
      case VornNodeId::Material:
        // The bound is tested first, since the same expression then indexes the material.
        NORVIK_CHECK(materials < model.materials.size() &&
                         node.children.size() == model.materials[materials].textures.size(),
                     "a material's textures are missing");
        ++materials;
        break;
      case VornNodeId::Mesh:
        NORVIK_CHECK(meshes < model.meshes.size(), "more meshes than the model has");
        check_mesh(node, model.meshes[meshes++], model, source);
        mesh_hashes.push_back(node.hash);
        break;
      case VornNodeId::BlendShape: {
        NORVIK_CHECK(blend_shapes < model.blend_shapes.size(), "more blend shapes than the model has");
        const auto shape_index = static_cast<std::uint32_t>(blend_shapes);
        const model::BlendShape& shape = model.blend_shapes[blend_shapes++];
        // The order of the tests matters: the index is checked before the hash is fetched, and the
        // payload's size before its 8 bytes are compared.
        NORVIK_CHECK(shape.base_mesh < mesh_hashes.size() &&
                         property(node, schema::blend_shape::mesh.name).payload().size() == 8 &&
                         std::memcmp(property(node, schema::blend_shape::mesh.name).payload().data(), &mesh_hashes[shape.base_mesh], 8) == 0,
                     "a blend shape does not name its mesh's node");
        // `walk` is true only when the entry is new, that is, at the first shape of this mesh.
        auto [found, walk] = shapes_by_mesh.try_emplace(shape.base_mesh);
        if (walk) found->second = shapes_of(shape.base_mesh, model, source);
        // The lookup makes an empty entry for a shape without targets, which the next check
        // reports; that check also makes back() below valid.
        const ShapeBytes& expected = found->second[shape_index];
        NORVIK_CHECK(!expected.vertices.empty(), "a blend shape that moves nothing");
        // The last vertex stands for the largest, which relies on the walk giving a shape's
        // vertices in ascending order.
        const vorn::VornPropertyType index_type = vorn::index_type(expected.vertices.back());
        NORVIK_CHECK(property(node, schema::blend_shape::vertices.name).type() == index_type, "\"vi\" is not as wide as its largest vertex says");
        Bytes indices;
        for (const std::uint32_t v : expected.vertices) append_unsigned(indices, v, vorn::value_size(index_type));
        expect_values(node, schema::blend_shape::vertices.name, indices);
        expect_values(node, schema::blend_shape::targets.name, expected.targets);
        break;
      }
      default: platform::fatal("an unexpected node under the model node");
    }
  }
  // The checks inside the loop stop surplus nodes; these totals find absent ones. A skeleton node
  // is expected only when there are bones.
  NORVIK_CHECK(skeletons == (model.skeleton.bones.empty() ? 0u : 1u) &&
                   materials == model.materials.size() && meshes == model.meshes.size() &&
                   blend_shapes == model.blend_shapes.size(),
               "the written file lacks parts of the model");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  io::MemorySource source(data, size);
  auto model = stroval::read(source);
  if (!model) return 0;
  model->scale(1.0f);
  auto tree = model::model_file_type_vorn::build_tree(*model);
  if (!tree) platform::fatal("the writer refused a model the reader made: " + io::describe(tree.error()));
  const Bytes encoded = encode([&](io::BufferedWriter& out) {
    return model::model_file_type_vorn::encode(*tree, *model, source, out);
  });
  // The model holds only runs, so the same source is read again here. The file read back is a
  // temporary that lives until the call returns.
  check_tree(read_back(encoded), *model, source);

  if (!model->blend_shapes.empty()) {
    // The mesh count is one past the last valid index: with two meshes the shape now names mesh 2.
    // This comes last because it spoils the model for the checks above.
    model->blend_shapes.back().base_mesh = static_cast<std::uint32_t>(model->meshes.size());
    const auto refused = model::model_file_type_vorn::build_tree(*model);
    NORVIK_CHECK(!refused && refused.error().kind == io::IoErrorKind::InvalidData,
                 "a blend shape of a missing mesh was not refused as invalid data");
  }
  return 0;
}
