#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <span>
#include <utility>

#include "norvik/io/byte_source.hpp"
#include "norvik/io/width.hpp"
#include "norvik/model/model_file_type_vorn.hpp"
#include "vorn_test_support.hpp"
#include "scratch_folder.hpp"

namespace norvik::model {
namespace {

using namespace vorn::testing;
using vorn::VornFile;
using vorn::VornNode;
using vorn::VornNodeId;
using Type = vorn::VornPropertyType;
namespace fs = std::filesystem;

constexpr std::uint64_t root_hash = VornNode::root_hash;

// The bytes a test model's arrays lie in: each array is appended and described by a run, as a
// reader would describe it where it found it in a file.
struct Arrays {
  // Grows only at its end, so the offsets in runs handed out earlier stay right.
  std::vector<std::byte> bytes;

  template <class T>
  io::Run add(const std::vector<T>& values) {
    // Taken before the insertion, while bytes.size() is still the offset of the first new value.
    // The last two numbers are the distance between entries and the size of one entry, equal here
    // because the values are packed.
    const io::Run run{bytes.size(), values.size(), sizeof(T), sizeof(T)};
    const auto* first = reinterpret_cast<const std::byte*>(values.data());
    bytes.insert(bytes.end(), first, first + values.size() * sizeof(T));
    return run;
  }
  // Unsigned integers of `width` bytes each, `per_entry` to an entry.
  io::Run add_unsigned(const std::vector<std::uint32_t>& values, std::uint32_t width,
                       std::uint32_t per_entry = 1) {
    // Counts entries, not values: six one-byte values at three to an entry give 2 entries of 3
    // bytes each.
    const io::Run run{bytes.size(), values.size() / per_entry, width * per_entry, width * per_entry};
    for (std::uint32_t value : values) {
      // Copies the first `width` bytes of the value in memory, which are its low ones on a
      // little-endian machine; higher bytes are dropped.
      const auto* first = reinterpret_cast<const std::byte*>(&value);
      bytes.insert(bytes.end(), first, first + width);
    }
    return run;
  }
  // The source is built on the buffer's present address and size. A later add() may move the
  // storage, so take the source after the last array is in.
  io::MemorySource source() const { return io::MemorySource(bytes.data(), bytes.size()); }
};

// A mesh of `count` vertices whose position i is (i, i + 0.5, -i), and no other arrays.
Mesh mesh_with(Arrays& arrays, std::uint32_t count) {
  Mesh mesh;
  mesh.vertex_count = count;
  const std::uint32_t index_width = io::width_for(count);
  mesh.faces = {0, 0, 3 * index_width, 3 * index_width};
  std::vector<Vector3> positions;
  for (std::uint32_t v = 0; v < count; ++v) {
    const float f = static_cast<float>(v);
    positions.push_back({f, f + 0.5f, -f});
  }
  mesh.positions = arrays.add(positions);
  return mesh;
}

// Output of a size known beforehand; it notes a byte written twice (an earlier output compared
// with the new bytes as they are written would then be compared with bytes that do not stay).
struct FixedSink final : io::ByteSink {
  explicit FixedSink(std::uint64_t size)
      : bytes(static_cast<std::size_t>(size)), written(static_cast<std::size_t>(size)) {}
  io::IoResult<std::size_t> write_at(std::uint64_t offset, const void* data, std::size_t size) override {
    if (offset > bytes.size() || size > bytes.size() - offset) return std::size_t{0};
    for (std::size_t i = 0; i < size; ++i) twice = std::exchange(written[offset + i], 1) != 0 || twice;
    if (size != 0) std::memcpy(bytes.data() + offset, data, size);
    return size;
  }
  std::vector<std::byte> bytes;
  std::vector<std::uint8_t> written;
  bool twice = false;
};

// The file `model` is written as, its arrays read from `arrays`; as long as its layout said.
// Written again through a buffer of 64 bytes, the rooms of its blend shapes then left in the
// buffer, placed there, and written out before they are placed: the same bytes, or the same
// error, and no byte written twice.
io::IoResult<std::vector<std::byte>> written(const Model& model, io::ByteSource& source) {
  auto tree = model_file_type_vorn::build_tree(model);
  if (!tree) return std::unexpected(std::move(tree.error()));
  auto layout = vorn::layout(tree->file);
  if (!layout) return std::unexpected(std::move(layout.error()));
  auto bytes = encoded([&](io::BufferedWriter& out) {
    return model_file_type_vorn::encode(*tree, *layout, model, source, out);
  });
  if (bytes) {
    EXPECT_EQ(layout->size, bytes->size()) << "the size the layout gives the file";
  }

  FixedSink sink(layout->size);
  io::IoStatus split;
  {
    io::BufferedWriter out(sink, 64);
    split = model_file_type_vorn::encode(*tree, *layout, model, source, out);
    if (split) split = out.flush();
  }
  EXPECT_EQ(split.has_value(), bytes.has_value()) << "through a small buffer: " << (split ? "" : io::describe(split.error()));
  if (bytes && split) {
    EXPECT_TRUE(sink.bytes == *bytes) << "through a small buffer, other bytes";
    EXPECT_FALSE(sink.twice) << "a byte written twice";
  } else if (!bytes && !split) {
    EXPECT_EQ(io::describe(split.error()), io::describe(bytes.error())) << "through a small buffer";
  }
  return bytes;
}
io::IoResult<std::vector<std::byte>> written(const Model& model, const Arrays& arrays) {
  io::MemorySource source = arrays.source();
  return written(model, source);
}

// The model node of `model`'s file, as read back from its bytes.
struct Parsed {
  // Owns the nodes. model() returns a reference into it, so tests keep the Parsed in a local
  // variable for as long as they look at nodes.
  VornFile file;
  // at() throws when a node is missing, which fails the test instead of reading out of bounds.
  const VornNode& model() const { return file.roots.at(0).children.at(0); }
};
Parsed parse(const Model& model, const Arrays& arrays = {}) {
  return {read_back(written(model, arrays))};
}

TEST(ModelToVorn, EmptyModelIsSixtyFourBytes) {
  // The 64 bytes are a 16-byte header and two 24-byte nodes. The root's size, 48, covers itself
  // and its child, while the model node's is 24. The last number of each node is its child count,
  // 1 and then 0. The model's hash is the root's plus one; stored low byte first, that turns the
  // leading N into O.
  const auto expected = Bytes{}
                            .text("vorn").le<std::uint32_t>(1).le<std::uint32_t>(1).le<std::uint32_t>(0)
                            .text("root").le<std::uint32_t>(48).text("NRVKWINS")
                            .le<std::uint32_t>(0).le<std::uint32_t>(1)
                            .text("modl").le<std::uint32_t>(24).text("ORVKWINS")
                            .le<std::uint32_t>(0).le<std::uint32_t>(0)
                            .data;
  EXPECT_EQ(written(Model{}, Arrays{}).value(), expected);
}

TEST(ModelToVorn, HashesFollowCreationOrderAndReferencesUseThem) {
  Model model;
  // Two bones, one material with two textures and one mesh: enough to show that a node takes its
  // hash before its children and that its children take theirs before its next sibling.
  model.skeleton.bones.resize(2);
  model.materials.push_back({"steel", {{"albedo.png", TextureUsage::Albedo}, {"n.png", TextureUsage::Normal}}});
  Arrays arrays;
  Mesh& mesh = model.meshes.emplace_back(mesh_with(arrays, 3));
  // Replaces the empty run from mesh_with with one triangle; the face count is a field of its own
  // and must be set to match.
  mesh.faces = arrays.add_unsigned({0, 1, 2}, 1, 3);
  mesh.face_count = 1;
  mesh.material_indices = {0};
  const Parsed parsed = parse(model, arrays);
  const VornNode& node = parsed.model();

  // The root itself has root_hash, so the model node is the first to count up.
  EXPECT_EQ(node.hash, root_hash + 1);
  ASSERT_EQ(node.children.size(), 3u);
  const VornNode& skeleton = node.children[0];
  const VornNode& material = node.children[1];
  const VornNode& mesh_node = node.children[2];
  EXPECT_EQ(skeleton.identifier, VornNodeId::Skeleton);
  EXPECT_EQ(skeleton.hash, root_hash + 2);
  ASSERT_EQ(skeleton.children.size(), 2u);
  EXPECT_EQ(skeleton.children[0].hash, root_hash + 3);
  EXPECT_EQ(skeleton.children[1].hash, root_hash + 4);
  EXPECT_EQ(material.identifier, VornNodeId::Material);
  // The skeleton took 2 and its bones 3 and 4, so the material comes fifth and its textures sixth
  // and seventh.
  EXPECT_EQ(material.hash, root_hash + 5);
  ASSERT_EQ(material.children.size(), 2u);
  EXPECT_EQ(material.children[0].hash, root_hash + 6);
  EXPECT_EQ(material.children[1].hash, root_hash + 7);
  EXPECT_EQ(mesh_node.identifier, VornNodeId::Mesh);
  EXPECT_EQ(mesh_node.hash, root_hash + 8);

  EXPECT_EQ(property_names(material), (std::vector<std::string>{"n", "t", "albedo", "normal"}));
  EXPECT_EQ(value<std::string>(material, "n"), "steel");
  EXPECT_EQ(value<std::string>(material, "t"), "pbr");
  // A texture slot holds the hash of the texture's node, not its index or path; the path is in
  // that node's "p".
  EXPECT_EQ(value<std::uint64_t>(material, "albedo"), root_hash + 6);
  EXPECT_EQ(value<std::uint64_t>(material, "normal"), root_hash + 7);
  EXPECT_EQ(value<std::string>(material.children[0], "p"), "albedo.png");
  EXPECT_EQ(value<std::string>(material.children[1], "p"), "n.png");
  EXPECT_EQ(value<std::uint64_t>(mesh_node, "m"), root_hash + 5);
}

TEST(ModelToVorn, BonePropertiesAndTheirConditions) {
  Model model;
  auto& bones = model.skeleton.bones;
  // Sized once before any bone is filled in. Each bone then shows a different mix of present and
  // absent values.
  bones.resize(4);
  bones[0].name = "hip";
  bones[0].local_position = Vector3{1, 2, 3};
  // Not of unit length (the squares add up to 0.95), so normalising on the way out would show in
  // the comparison below.
  bones[0].local_rotation = Quaternion{0.1f, 0.2f, 0.3f, 0.9f};
  bones[0].world_position = Vector3{4, 5, 6};
  bones[0].world_rotation = Quaternion{-1, 0, 0, 0};
  bones[0].scale = Vector3{1, 1, 2};
  bones[1].name = "";
  bones[1].parent = 0;
  bones[1].local_position = Vector3{1, 1, 1};  // no rotation: neither is written
  bones[1].world_rotation = Quaternion{0, 0, 0, 1};  // no position: neither is written
  bones[2].name = "knee";
  bones[2].parent = 70000;  // kept as stored
  bones[3].parent = 1;      // no name: generated from its index
  bones[3].scale = Vector3{2, 2, 2};
  const Parsed parsed = parse(model);
  const auto& nodes = parsed.model().children.at(0).children;
  ASSERT_EQ(nodes.size(), 4u);

  EXPECT_EQ(property_names(nodes[0]), (std::vector<std::string>{"n", "p", "lp", "lr", "wp", "wr", "s"}));
  EXPECT_EQ(value<std::string>(nodes[0], "n"), "hip");
  // A bone without a parent is written with all 32 bits set.
  EXPECT_EQ(value<std::uint32_t>(nodes[0], "p"), 0xFFFFFFFFu);
  EXPECT_EQ(value<Vector3>(nodes[0], "lp"), (Vector3{1, 2, 3}));
  EXPECT_EQ(value<Vector4>(nodes[0], "lr"), (Vector4{0.1f, 0.2f, 0.3f, 0.9f}));
  EXPECT_EQ(value<Vector3>(nodes[0], "wp"), (Vector3{4, 5, 6}));
  EXPECT_EQ(value<Vector4>(nodes[0], "wr"), (Vector4{-1, 0, 0, 0}));
  EXPECT_EQ(value<Vector3>(nodes[0], "s"), (Vector3{1, 1, 2}));

  // The lone position and the lone rotation are both left out: a local or world pair is written
  // when both of its halves are present.
  EXPECT_EQ(property_names(nodes[1]), (std::vector<std::string>{"n", "p"}));
  EXPECT_EQ(value<std::string>(nodes[1], "n"), "");  // present but empty: not generated
  EXPECT_EQ(value<std::uint32_t>(nodes[1], "p"), 0u);
  // Cut to 16 bits, this would have come back as 4464. It is also far past the four bones, and is
  // not checked against them.
  EXPECT_EQ(value<std::uint32_t>(nodes[2], "p"), 70000u);
  // The scale stands alone: it is written although this bone has neither position nor rotation.
  EXPECT_EQ(property_names(nodes[3]), (std::vector<std::string>{"n", "p", "s"}));
  EXPECT_EQ(value<std::string>(nodes[3], "n"), "norvik_bone_3");
}

TEST(ModelToVorn, MeshPropertiesComeFromTheirRuns) {
  Model model;
  // Weights are written only for a model with bones. The skeleton also becomes the model's first
  // child, which puts the mesh at index 1.
  model.skeleton.bones.resize(3);
  Arrays arrays;
  Mesh& mesh = model.meshes.emplace_back(mesh_with(arrays, 2));
  mesh.maximum_influence = 3;
  mesh.normals = arrays.add(std::vector<Vector3>{{0, 0, 1}, {0, 1, 1}});
  // Two layers a vertex, one after the other.
  const io::Run uvs = arrays.add(std::vector<Vector2>{{0, 0.25f}, {0.75f, 0}, {1, 0.25f}, {0.75f, 1}});
  // Both runs step 16 bytes, over two coordinates, and read 8. Layer 0 gets pairs 0 and 2 and
  // layer 1, starting 8 bytes later, gets pairs 1 and 3.
  mesh.uvs = {{uvs.offset, 2, 16, 8}, {uvs.offset + 8, 2, 16, 8}};
  mesh.colours = arrays.add(std::vector<std::uint32_t>{0x44332211, 0x45332211});
  // Three weights a vertex: a one-byte bone index, then its value.
  struct [[gnu::packed]] Weight {
    std::uint8_t bone;
    float value;
  };
  // Vertex 1 names bone 1 twice at 0.5 each, to show that equal bones are not merged and that zero
  // weights are kept.
  const io::Run weights = arrays.add(std::vector<Weight>{{2, 0.5f}, {1, 0.5f}, {0, 0}, {1, 0.5f}, {1, 0.5f}, {0, 0}});
  // field() takes an offset inside the entry and a size, giving two runs over the same records:
  // the bones at byte 0 and the values at byte 1.
  mesh.weight_bones = weights.field(0, 1);
  mesh.weight_values = weights.field(1, 4);
  // 7, 8 and 9 are past the mesh's two vertices; they come back as they are, so indices are not
  // checked against the vertex count.
  mesh.faces = arrays.add_unsigned({0, 1, 2, 7, 8, 9}, 1, 3);
  mesh.face_count = 2;

  const Parsed parsed = parse(model, arrays);
  const VornNode& node = parsed.model().children.at(1);
  EXPECT_EQ(property_names(node),
            (std::vector<std::string>{"ul", "mi", "vp", "vn", "vc", "u0", "u1", "wb", "wv", "f"}));
  // "ul" is the number of UV layers, and "mi" the maximum influence set above.
  EXPECT_EQ(value<std::uint8_t>(node, "ul"), 2);
  EXPECT_EQ(value<std::uint8_t>(node, "mi"), 3);
  EXPECT_EQ(values<Vector3>(node, "vp"), (std::vector<Vector3>{{0, 0.5f, 0}, {1, 1.5f, -1}}));
  EXPECT_EQ(values<Vector3>(node, "vn"), (std::vector<Vector3>{{0, 0, 1}, {0, 1, 1}}));
  // The colour's four bytes stay in their stored order.
  EXPECT_EQ(integers(node, "vc"), (std::vector<std::uint64_t>{0x44332211, 0x45332211}));
  EXPECT_EQ(values<Vector2>(node, "u0"), (std::vector<Vector2>{{0, 0.25f}, {1, 0.25f}}));
  EXPECT_EQ(values<Vector2>(node, "u1"), (std::vector<Vector2>{{0.75f, 0}, {0.75f, 1}}));
  EXPECT_EQ(values<std::uint8_t>(node, "wb"), (std::vector<std::uint8_t>{2, 1, 0, 1, 1, 0}));
  EXPECT_EQ(values<float>(node, "wv"), (std::vector<float>{0.5f, 0.5f, 0, 0.5f, 0.5f, 0}));
  // Faces reversed, one byte each.
  EXPECT_EQ(values<std::uint8_t>(node, "f"), (std::vector<std::uint8_t>{2, 1, 0, 9, 8, 7}));
  // The mesh names no material, so the reference is left out rather than written as zero.
  EXPECT_EQ(find_property(node, "m"), nullptr);
}

TEST(ModelToVorn, WithoutBonesNoWeightsAreWrittenButTheInfluenceIs) {
  Model model;
  Arrays arrays;
  Mesh& mesh = model.meshes.emplace_back(mesh_with(arrays, 1));
  mesh.maximum_influence = 4;
  // One layer, so "u0" is expected for this mesh and not for the empty one.
  mesh.uvs = {arrays.add(std::vector<Vector2>{{0.5f, 0.5f}})};
  // This may move the meshes in memory, so `mesh` must not be used after it.
  model.meshes.push_back(mesh_with(arrays, 0));
  const Parsed parsed = parse(model, arrays);
  // With neither bones nor materials, no node comes before the meshes and the first one is child
  // 0.
  const VornNode& node = parsed.model().children.at(0);
  EXPECT_EQ(property_names(node), (std::vector<std::string>{"ul", "mi", "vp", "vn", "u0", "f"}));
  EXPECT_EQ(value<std::uint8_t>(node, "mi"), 4);
  // Without normals in the source, every normal is zero.
  EXPECT_EQ(values<Vector3>(node, "vn"), (std::vector<Vector3>{{0, 0, 0}}));
  // An empty mesh still has every always-written property, with no values.
  const VornNode& empty = parsed.model().children.at(1);
  EXPECT_EQ(property_names(empty), (std::vector<std::string>{"ul", "mi", "vp", "vn", "f"}));
  EXPECT_TRUE(values<Vector3>(empty, "vp").empty());
  // No vertices means the narrowest index type.
  EXPECT_EQ(type_of(empty, "f"), Type::Byte);
}

TEST(ModelToVorn, FaceWidthFollowsTheVertexCount) {
  struct Case {
    std::uint32_t vertices;
    Type type;
  };
  // Both sides of each limit: 255 is the last count stored in bytes and 65535 the last in shorts.
  for (const Case& c : {Case{255, Type::Byte}, Case{256, Type::Short}, Case{65535, Type::Short},
                        Case{65536, Type::Integer32}}) {
    Model model;
    Arrays arrays;
    Mesh& mesh = model.meshes.emplace_back(mesh_with(arrays, c.vertices));
    // Every index fits a byte: the width still follows the vertex count. Enough faces that the
    // pieces of a run end inside a face at every width.
    std::vector<std::uint32_t> faces;
    // The same triangles with their three indices in reverse order, which is how the writer stores
    // them.
    std::vector<std::uint64_t> expected;
    for (std::uint32_t f = 0; f < 40'000; ++f) {
      // The largest index is 250, from the last modulus. At f = 249 the face is {249, 0, 0}, so a
      // triangle that uses a vertex twice must survive as well.
      faces.insert(faces.end(), {f % 250, (f + 1) % 250, (f + 2) % 251});
      expected.insert(expected.end(), {(f + 2) % 251, (f + 1) % 250, f % 250});
    }
    // The source indices must be laid out at the width the mesh itself reports, or the run's entry
    // size would not fit its faces.
    mesh.faces = arrays.add_unsigned(faces, mesh.face_index_width(), 3);
    mesh.face_count = 40'000;
    const Parsed parsed = parse(model, arrays);
    const VornNode& node = parsed.model().children.at(0);
    EXPECT_EQ(type_of(node, "f"), c.type) << c.vertices;
    EXPECT_EQ(integers(node, "f"), expected) << c.vertices;
  }
}

TEST(ModelToVorn, WeightBoneWidthFollowsTheBoneCount) {
  struct Case {
    std::size_t bones;
    Type type;
  };
  // The limits are those of the face indices, but here they are applied to the number of bones.
  for (const Case& c : {Case{255, Type::Byte}, Case{256, Type::Short}, Case{65535, Type::Short},
                        Case{65536, Type::Integer32}}) {
    Model model;
    model.skeleton.bones.resize(c.bones);
    Arrays arrays;
    Mesh& mesh = model.meshes.emplace_back(mesh_with(arrays, 1));
    mesh.maximum_influence = 2;
    const std::uint32_t bone_width = c.bones <= 0xFF ? 1 : c.bones <= 0xFFFF ? 2 : 4;
    // A bone index past the bones keeps its low bits; a 4-byte one its low 16 bits.
    const std::uint32_t past = bone_width == 4 ? 0x12345678u : 0xFFFFFFFFu;
    std::vector<std::uint32_t> fields;
    // Two weights as raw bits: bone 254 with value 1.0, then the bone past the end with value 0.0.
    for (std::uint32_t field : {254u, 0x3F800000u /* 1.0f */, past, 0u}) fields.push_back(field);
    std::vector<std::byte> weights;
    for (std::size_t i = 0; i < 4; ++i) {
      // Even fields are bones, cut to the bone width; odd ones are floats and keep their four
      // bytes.
      const std::uint32_t width = i % 2 == 0 ? bone_width : 4;
      const auto* first = reinterpret_cast<const std::byte*>(&fields[i]);
      weights.insert(weights.end(), first, first + width);
    }
    // Made before the bytes go in, so its offset is where they will start. One slot is a bone
    // index and a float: 5, 6 or 8 bytes.
    const io::Run slots{arrays.bytes.size(), 2, bone_width + 4, bone_width + 4};
    mesh.weight_bones = slots.field(0, bone_width);
    mesh.weight_values = slots.field(bone_width, 4);
    arrays.bytes.insert(arrays.bytes.end(), weights.begin(), weights.end());
    const Parsed parsed = parse(model, arrays);
    const VornNode& node = parsed.model().children.at(1);
    // For four-byte indices the property is 32 bits wide, yet only the low 16 bits of the stored
    // value are expected in it.
    const std::uint64_t last = c.type == Type::Byte ? 0xFF : c.type == Type::Short ? 0xFFFF : 0x5678;
    EXPECT_EQ(type_of(node, "wb"), c.type) << c.bones;
    EXPECT_EQ(integers(node, "wb"), (std::vector<std::uint64_t>{254, last})) << c.bones;
    EXPECT_EQ(values<float>(node, "wv"), (std::vector<float>{1.0f, 0.0f})) << c.bones;
  }
}

TEST(ModelToVorn, TextureSlotNames) {
  Model model;
  // The first texture of a known usage takes that usage's name. A repeated or unknown usage takes
  // "extra" and the texture's own index in the material, so b.png is extra1, e.png is extra4 and
  // n.png is extra13; the numbers do not count the extras.
  model.materials.push_back({"m",
                             {{"a.png", TextureUsage::Albedo},
                              {"b.png", TextureUsage::Albedo},
                              {"c.png", TextureUsage::Unknown},
                              {"d.png", TextureUsage::Normal},
                              {"e.png", TextureUsage::Normal},
                              {"f.png", TextureUsage::Unknown},
                              {"g.png", TextureUsage::AmbientOcclusion},
                              {"h.png", TextureUsage::Diffuse},
                              {"i.png", TextureUsage::Specular},
                              {"j.png", TextureUsage::Emissive},
                              {"k.png", TextureUsage::Gloss},
                              {"l.png", TextureUsage::Roughness},
                              {"m.png", TextureUsage::Cavity},
                              {"n.png", TextureUsage::Albedo}}});
  // The used names start afresh on each material.
  model.materials.push_back({"second", {{"x.png", TextureUsage::Albedo}}});
  const Parsed parsed = parse(model);
  const VornNode& first = parsed.model().children.at(0);
  EXPECT_EQ(property_names(first),
            (std::vector<std::string>{"n", "t", "albedo", "extra1", "extra2", "normal", "extra4", "extra5",
                                      "ao", "diffuse", "specular", "emissive", "gloss", "roughness",
                                      "cavity", "extra13"}));
  ASSERT_EQ(first.children.size(), 14u);
  // Textures become children in list order, so the number in the name also finds the node.
  EXPECT_EQ(value<std::uint64_t>(first, "extra13"), first.children[13].hash);
  EXPECT_EQ(value<std::string>(first.children[13], "p"), "n.png");
  EXPECT_EQ(property_names(parsed.model().children.at(1)), (std::vector<std::string>{"n", "t", "albedo"}));
}

TEST(ModelToVorn, MaterialReferenceOnlyForAnExistingMaterial) {
  struct Case {
    std::vector<std::int64_t> indices;
    int expected;  // index of the material referred to, -1 for none
  };
  // Only the first index counts: {-1, 0} refers to nothing although its second entry is valid.
  // With three materials, 3 is the first index out of range.
  const Case cases[] = {{{}, -1}, {{-1, 0}, -1}, {{5}, -1}, {{3}, -1}, {{2, 0}, 2}, {{0}, 0}};
  for (const Case& c : cases) {
    Model model;
    for (const char* name : {"a", "b", "c"}) model.materials.push_back({name, {}});
    model.meshes.emplace_back().material_indices = c.indices;
    const Parsed parsed = parse(model);
    // The three materials are children 0 to 2, and the mesh follows them.
    const VornNode& mesh = parsed.model().children.at(3);
    if (c.expected < 0) {
      EXPECT_EQ(find_property(mesh, "m"), nullptr) << ::testing::PrintToString(c.indices);
    } else {
      EXPECT_EQ(value<std::uint64_t>(mesh, "m"), parsed.model().children.at(static_cast<std::size_t>(c.expected)).hash);
    }
  }
}

// The position mesh_with gives vertex v.
Vector3 position_of(std::uint32_t v) {
  const float f = static_cast<float>(v);
  return {f, f + 0.5f, -f};
}
Vector3 plus(Vector3 a, Vector3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }

// A blend-shape delta as a test lists it: the shape (its index in the model, which is also its
// name index here), the vertex it moves and by how much.
struct Delta {
  std::uint32_t shape;
  std::uint32_t vertex;
  Vector3 offset;
};

// The deltas of a mesh of `vertex_count` vertices, as a source stores them: each vertex's record
// count, then its records in the order listed.
io::Run add_deltas(Arrays& arrays, std::uint32_t vertex_count, const std::vector<Delta>& deltas) {
  const std::uint64_t start = arrays.bytes.size();
  std::vector<std::vector<const Delta*>> of_vertex(vertex_count);
  for (const Delta& d : deltas) of_vertex.at(d.vertex).push_back(&d);
  auto append = [&](const auto& value) {
    const auto* first = reinterpret_cast<const std::byte*>(&value);
    arrays.bytes.insert(arrays.bytes.end(), first, first + sizeof value);
  };
  for (const auto& records : of_vertex) {
    append(static_cast<std::uint32_t>(records.size()));
    for (const Delta* d : records) {
      append(d->shape);
      append(d->offset);
    }
  }
  return {start, arrays.bytes.size() - start, 1, 1};
}

// Appends a shape whose name index is its index in the model.
void add_shape(Model& model, const char* name, std::uint32_t mesh, std::uint64_t vertex_count, std::uint32_t largest) {
  BlendShape& shape = model.blend_shapes.emplace_back();
  shape.name = name;
  shape.base_mesh = mesh;
  shape.vertex_count = vertex_count;
  shape.largest_vertex = largest;
  shape.name_index = static_cast<std::uint32_t>(model.blend_shapes.size() - 1);
}

// Each shape's vertices and targets are placed as the model's walk hands them over, shapes of one
// mesh interleaved there; the index width follows the largest vertex.
TEST(ModelToVorn, BlendShapesArePlacedFromTheirMeshsTargets) {
  Model model;
  Arrays arrays;
  model.meshes.push_back(mesh_with(arrays, 1));
  Mesh& mesh = model.meshes.emplace_back(mesh_with(arrays, 300));
  // A negligible delta and a vertex without any in between.
  mesh.deltas = add_deltas(arrays, 300,
                           {{0, 0, {1, 0, 0}}, {0, 1, {0, 0, 1e-8f}}, {1, 3, {0, 2, 0}}, {0, 3, {0, 0, 3}},
                            {0, 3, {0, 0, 4}}, {1, 299, {0.5f, 0.5f, 0.5f}}});
  add_shape(model, "smile", 1, 3, 3);
  add_shape(model, "frown", 1, 2, 299);
  model.blend_shapes.back().target_scale = 0.75f;

  const Parsed parsed = parse(model, arrays);
  const VornNode& smile = parsed.model().children.at(2);
  const VornNode& frown = parsed.model().children.at(3);
  EXPECT_EQ(smile.identifier, VornNodeId::BlendShape);
  EXPECT_EQ(property_names(smile), (std::vector<std::string>{"n", "b", "vi", "vp", "ts"}));
  EXPECT_EQ(value<std::string>(smile, "n"), "smile");
  EXPECT_EQ(value<std::uint64_t>(smile, "b"), parsed.model().children.at(1).hash);
  EXPECT_EQ(type_of(smile, "vi"), Type::Byte);
  EXPECT_EQ(integers(smile, "vi"), (std::vector<std::uint64_t>{0, 3, 3}));
  EXPECT_EQ(values<Vector3>(smile, "vp"),
            (std::vector<Vector3>{{1, 0.5f, 0}, {3, 3.5f, 0}, {3, 3.5f, 1}}));
  EXPECT_EQ(value<float>(smile, "ts"), 1.0f);
  EXPECT_EQ(type_of(frown, "vi"), Type::Short);
  EXPECT_EQ(integers(frown, "vi"), (std::vector<std::uint64_t>{3, 299}));
  EXPECT_EQ(values<Vector3>(frown, "vp"), (std::vector<Vector3>{{3, 5.5f, -3}, {299.5f, 300, -298.5f}}));
  EXPECT_EQ(value<float>(frown, "ts"), 0.75f);
}

// Many shapes of a large mesh, each with more values than its share of the writer's placing
// memory holds at once: each shape's values reach the output in several pieces, at the next place
// of each, whatever its index width; the factors of every scale apply in order.
TEST(ModelToVorn, ShapesWithManyValuesArePlacedInPiecesOfEveryWidth) {
  constexpr std::uint32_t vertices = 70'000, shapes = 200, per_shape = 3'000;
  Model model;
  Arrays arrays;
  model.meshes.push_back(mesh_with(arrays, vertices));
  const std::uint32_t largest[] = {200, 60'000, vertices - 1};
  const Type index_types[] = {Type::Byte, Type::Short, Type::Integer32};
  std::vector<Delta> deltas;
  deltas.reserve(std::size_t{shapes} * per_shape);
  // Shape s's j-th vertex rises to its largest; the shapes are interleaved, as a walk hands
  // them over.
  auto vertex_of = [&](std::uint32_t s, std::uint32_t j) {
    return static_cast<std::uint32_t>(std::uint64_t{j} * largest[s % 3] / (per_shape - 1));
  };
  auto offset_of = [](std::uint32_t s, std::uint32_t j) {
    return Vector3{static_cast<float>(s), static_cast<float>(j) * 0.1f, -1.5f};
  };
  for (std::uint32_t j = 0; j < per_shape; ++j) {
    for (std::uint32_t s = 0; s < shapes; ++s) deltas.push_back({s, vertex_of(s, j), offset_of(s, j)});
  }
  model.meshes[0].deltas = add_deltas(arrays, vertices, deltas);
  for (std::uint32_t s = 0; s < shapes; ++s) add_shape(model, "s", 0, per_shape, largest[s % 3]);
  model.scale(3.0f);
  model.scale(1.0f / 3.0f);

  const Parsed parsed = parse(model, arrays);
  ASSERT_EQ(parsed.model().children.size(), 1u + shapes);
  for (std::uint32_t s = 0; s < shapes; ++s) {
    SCOPED_TRACE(s);
    const VornNode& node = parsed.model().children.at(1 + s);
    std::vector<std::uint64_t> expected_vertices;
    std::vector<Vector3> expected_targets;
    for (std::uint32_t j = 0; j < per_shape; ++j) {
      expected_vertices.push_back(vertex_of(s, j));
      Vector3 t = plus(position_of(vertex_of(s, j)), offset_of(s, j));
      for (const float f : model.position_factors) t = {t.x * f, t.y * f, t.z * f};
      expected_targets.push_back(t);
    }
    EXPECT_EQ(type_of(node, "vi"), index_types[s % 3]);
    EXPECT_EQ(integers(node, "vi"), expected_vertices);
    EXPECT_EQ(values<Vector3>(node, "vp"), expected_targets);
  }
}

// Scaling multiplies distances only: vertex positions and blend-shape targets as they are written,
// bone positions at once; normals, rotations and bone scales keep their values.
TEST(ModelToVorn, ScaleMultipliesDistancesOnly) {
  Model model;
  Arrays arrays;
  Mesh& mesh = model.meshes.emplace_back(mesh_with(arrays, 2));
  mesh.normals = arrays.add(std::vector<Vector3>{{0, 1, 0}, {1, 0, 0}});
  mesh.deltas = add_deltas(arrays, 2, {{0, 1, {0.25f, 0, 0}}});
  add_shape(model, "s", 0, 1, 1);
  model.skeleton.bones.resize(2);  // the second has neither position
  Bone& both = model.skeleton.bones[0];
  both.local_position = Vector3{1, 1, 1};
  both.local_rotation = Quaternion{0.5f, 0.5f, 0.5f, 0.5f};
  both.world_position = Vector3{2, 2, 2};
  both.world_rotation = Quaternion{0, 0, 0, 1};
  both.scale = Vector3{3, 3, 3};

  model.scale(2.0f);
  EXPECT_EQ(*both.local_position, (Vector3{2, 2, 2}));
  EXPECT_EQ(*both.world_position, (Vector3{4, 4, 4}));
  EXPECT_FALSE(model.skeleton.bones[1].local_position || model.skeleton.bones[1].world_position);
  const Parsed parsed = parse(model, arrays);
  const VornNode& bone = parsed.model().children.at(0).children.at(0);
  EXPECT_EQ(value<Vector4>(bone, "lr"), (Vector4{0.5f, 0.5f, 0.5f, 0.5f}));
  EXPECT_EQ(value<Vector3>(bone, "s"), (Vector3{3, 3, 3}));
  const VornNode& mesh_node = parsed.model().children.at(1);
  EXPECT_EQ(values<Vector3>(mesh_node, "vp"), (std::vector<Vector3>{{0, 1, 0}, {2, 3, -2}}));
  EXPECT_EQ(values<Vector3>(mesh_node, "vn"), (std::vector<Vector3>{{0, 1, 0}, {1, 0, 0}}));
  EXPECT_EQ(values<Vector3>(parsed.model().children.at(2), "vp"), (std::vector<Vector3>{{2.5f, 3, -2}}));

  Model empty;
  empty.scale(0.0f);
  EXPECT_TRUE(empty.meshes.empty());
}

// Targets that no longer match what the reader counted (another program wrote the source
// meanwhile) fail the model; they never write past a shape's place. A walk's own error fails it
// as it is.
TEST(ModelToVorn, TargetsThatChangedSinceTheyWereReadFailTheModel) {
  // A source whose reads past byte `from` fail, as a disk that stops answering.
  struct FailingFrom final : io::ByteSource {
    io::MemorySource& inner;
    std::uint64_t from;
    FailingFrom(io::MemorySource& source, std::uint64_t at) : inner(source), from(at) {}
    io::IoResult<std::size_t> read_at(std::uint64_t offset, void* data, std::size_t size) override {
      if (std::min<std::uint64_t>(offset + size, inner.size()) > from) {
        return std::unexpected(io::IoError{io::IoErrorKind::Os, "no space", {}, {}, 28});
      }
      return inner.read_at(offset, data, size);
    }
    std::uint64_t size() const override { return inner.size(); }
  };
  struct Case {
    const char* what;
    std::vector<Delta> deltas;
    const char* message;
  };
  const Case cases[] = {
      {"one more", {{0, 0, {1, 1, 1}}, {0, 1, {1, 1, 1}}, {0, 1, {1, 1, 1}}}, "changed"},
      {"one fewer", {{0, 0, {1, 1, 1}}}, "changed"},
      {"another mesh's shape", {{0, 0, {1, 1, 1}}, {1, 1, {1, 1, 1}}}, "changed"},
      {"no such shape", {{0, 0, {1, 1, 1}}, {7, 1, {1, 1, 1}}}, "changed"},
      {"a vertex past the largest", {{0, 0, {1, 1, 1}}, {0, 2, {1, 1, 1}}}, "changed"},
      {"the source's error", {{0, 0, {1, 1, 1}}, {0, 1, {1, 1, 1}}}, "no space"},
  };
  for (const Case& c : cases) {
    Model model;
    Arrays arrays;
    model.meshes.push_back(mesh_with(arrays, 3));
    model.meshes.push_back(mesh_with(arrays, 3));
    model.meshes[0].deltas = add_deltas(arrays, 3, c.deltas);
    add_shape(model, "s", 0, 2, 1);
    add_shape(model, "t", 1, 0, 0);
    io::MemorySource memory = arrays.source();
    FailingFrom failing(memory, std::string_view(c.message) == "no space" ? model.meshes[0].deltas.offset : arrays.bytes.size());
    const auto bytes = written(model, failing);
    ASSERT_FALSE(bytes) << c.what;
    EXPECT_NE(bytes.error().message.find(c.message), std::string::npos) << c.what << ": " << bytes.error().message;
  }
}

TEST(ModelToVorn, ABlendShapeOfAMissingMeshFailsTheModelNamingIt) {
  ambrel::testing::ScratchFolder dir("model-writer");
  Model model;
  model.meshes.resize(2);
  model.blend_shapes.emplace_back().name = "fine";
  BlendShape& shape = model.blend_shapes.emplace_back();
  shape.name = "frown";
  shape.base_mesh = 2;
  io::MemorySource nothing(nullptr, 0);
  const auto status = model_file_type_vorn::to_vorn(dir.path / "face.vorn", model, nothing);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().kind, io::IoErrorKind::InvalidData);
  EXPECT_NE(status.error().message.find("\"frown\""), std::string::npos) << status.error().message;
  EXPECT_EQ(status.error().context, "blend shape 1");
  EXPECT_TRUE(fs::is_empty(dir.path));
}

TEST(ModelToVorn, WritesTheTreeToItsOutput) {
  ambrel::testing::ScratchFolder dir("model-writer");
  Model model;
  model.skeleton.bones.resize(1);
  Arrays arrays;
  model.meshes.push_back(mesh_with(arrays, 5));
  io::MemorySource source = arrays.source();
  ASSERT_TRUE(model_file_type_vorn::to_vorn(dir.path / "crate.v2.vorn", model, source));
  EXPECT_EQ(file_bytes(dir.path / "crate.v2.vorn"), written(model, arrays).value());

  const auto missing =
      model_file_type_vorn::to_vorn(dir.path / "no-such-folder" / "crate.vorn", model, source);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, io::IoErrorKind::Os);
}

}  // namespace
}  // namespace norvik::model
