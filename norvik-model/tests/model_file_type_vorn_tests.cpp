#include <gtest/gtest.h>

#include <filesystem>

#include "norvik/model/model_file_type_vorn.hpp"
#include "vorn_test_support.hpp"

namespace norvik::model {
namespace {

using namespace vorn::testing;
using vorn::VornFile;
using vorn::VornNode;
using vorn::VornNodeId;
using Type = vorn::VornPropertyType;
namespace fs = std::filesystem;

constexpr std::uint64_t root_hash = VornNode::root_hash;

VornFile built(const Model& model) {
  auto file = model_file_type_vorn::build_tree(model);
  if (!file) {
    ADD_FAILURE() << io::describe(file.error());
    return {};
  }
  return std::move(*file);
}

// The model node of `model`'s tree, as read back from its encoded bytes.
struct Parsed {
  VornFile file;
  const VornNode& model() const { return file.roots.at(0).children.at(0); }
};
Parsed parse(const Model& model) { return {reparse(built(model))}; }

// A mesh of `count` vertices whose position i is (i, i + 0.5, -i).
Mesh mesh_with(std::size_t count, std::uint32_t layers = 0, std::uint32_t influence = 0, bool colors = false) {
  Mesh mesh;
  mesh.vertices = VertexBuffer(layers, influence, colors);
  mesh.vertices.create_vertices(count);
  for (std::size_t v = 0; v < count; ++v) {
    const float f = static_cast<float>(v);
    mesh.vertices.set_position(v, {f, f + 0.5f, -f});
  }
  return mesh;
}

TEST(ModelToVorn, EmptyModelIsSixtyFourBytes) {
  const auto expected = Bytes{}
                            .text("vorn").le<std::uint32_t>(1).le<std::uint32_t>(1).le<std::uint32_t>(0)
                            .text("root").le<std::uint32_t>(48).text("NRVKWINS")
                            .le<std::uint32_t>(0).le<std::uint32_t>(1)
                            .text("modl").le<std::uint32_t>(24).text("ORVKWINS")
                            .le<std::uint32_t>(0).le<std::uint32_t>(0)
                            .data;
  EXPECT_EQ(encode(built(Model{})), expected);
}

TEST(ModelToVorn, HashesFollowCreationOrderAndReferencesUseThem) {
  Model model;
  model.skeleton.bones.resize(2);
  model.materials.push_back({"steel", {{"albedo.png", TextureUsage::Albedo}, {"n.png", TextureUsage::Normal}}});
  Mesh& mesh = model.meshes.emplace_back(mesh_with(3));
  mesh.faces.push({0, 1, 2});
  mesh.material_indices = {0};
  const Parsed parsed = parse(model);
  const VornNode& node = parsed.model();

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
  EXPECT_EQ(material.hash, root_hash + 5);
  ASSERT_EQ(material.children.size(), 2u);
  EXPECT_EQ(material.children[0].hash, root_hash + 6);
  EXPECT_EQ(material.children[1].hash, root_hash + 7);
  EXPECT_EQ(mesh_node.identifier, VornNodeId::Mesh);
  EXPECT_EQ(mesh_node.hash, root_hash + 8);

  EXPECT_EQ(property_names(material), (std::vector<std::string>{"n", "t", "albedo", "normal"}));
  EXPECT_EQ(value<std::string>(material, "n"), "steel");
  EXPECT_EQ(value<std::string>(material, "t"), "pbr");
  EXPECT_EQ(value<std::uint64_t>(material, "albedo"), root_hash + 6);
  EXPECT_EQ(value<std::uint64_t>(material, "normal"), root_hash + 7);
  EXPECT_EQ(value<std::string>(material.children[0], "p"), "albedo.png");
  EXPECT_EQ(value<std::string>(material.children[1], "p"), "n.png");
  EXPECT_EQ(value<std::uint64_t>(mesh_node, "m"), root_hash + 5);
}

TEST(ModelToVorn, BonePropertiesAndTheirConditions) {
  Model model;
  auto& bones = model.skeleton.bones;
  bones.resize(4);
  bones[0].name = "hip";
  bones[0].local_position = Vector3{1, 2, 3};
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
  EXPECT_EQ(value<std::uint32_t>(nodes[0], "p"), 0xFFFFFFFFu);
  EXPECT_EQ(value<Vector3>(nodes[0], "lp"), (Vector3{1, 2, 3}));
  EXPECT_EQ(value<Vector4>(nodes[0], "lr"), (Vector4{0.1f, 0.2f, 0.3f, 0.9f}));
  EXPECT_EQ(value<Vector3>(nodes[0], "wp"), (Vector3{4, 5, 6}));
  EXPECT_EQ(value<Vector4>(nodes[0], "wr"), (Vector4{-1, 0, 0, 0}));
  EXPECT_EQ(value<Vector3>(nodes[0], "s"), (Vector3{1, 1, 2}));

  EXPECT_EQ(property_names(nodes[1]), (std::vector<std::string>{"n", "p"}));
  EXPECT_EQ(value<std::string>(nodes[1], "n"), "");  // present but empty: not generated
  EXPECT_EQ(value<std::uint32_t>(nodes[1], "p"), 0u);
  EXPECT_EQ(value<std::uint32_t>(nodes[2], "p"), 70000u);
  EXPECT_EQ(property_names(nodes[3]), (std::vector<std::string>{"n", "p", "s"}));
  EXPECT_EQ(value<std::string>(nodes[3], "n"), "norvik_bone_3");
}

TEST(ModelToVorn, MeshPropertiesComeStraightFromTheVertexRecords) {
  Model model;
  model.skeleton.bones.resize(3);
  Mesh& mesh = model.meshes.emplace_back(mesh_with(2, 2, 3, true));
  VertexBuffer& vertices = mesh.vertices;
  for (std::size_t v = 0; v < 2; ++v) {
    const float f = static_cast<float>(v);
    vertices.set_normal(v, {0, f, 1});
    vertices.set_uv(v, 0, {f, 0.25f});
    vertices.set_uv(v, 1, {0.75f, f});
    vertices.set_weight(v, 0, static_cast<std::uint16_t>(2 - v), 0.5f);
    vertices.set_weight(v, 1, 1, 0.5f);  // slot 2 stays bone 0, weight 0: written all the same
    vertices.set_color(v, {0x11, 0x22, 0x33, static_cast<std::uint8_t>(0x44 + v)});
  }
  mesh.faces.push({0, 1, 2});
  mesh.faces.push({7, 8, 9});

  const VornFile file = built(model);
  const VornNode& raw = file.roots[0].children[0].children.at(1);
  EXPECT_EQ(property_names(raw),
            (std::vector<std::string>{"ul", "mi", "vp", "vn", "vc", "u0", "u1", "wb", "wv", "f"}));
  // The colour's four bytes stay in their stored order; faces are reversed, one byte each.
  const auto colors = find_property(raw, "vc")->payload();
  EXPECT_EQ(std::vector<std::byte>(colors.begin(), colors.end()),
            (Bytes{}.le<std::uint32_t>(0x44332211).le<std::uint32_t>(0x45332211).data));
  const auto faces = find_property(raw, "f")->payload();
  EXPECT_EQ(std::vector<std::byte>(faces.begin(), faces.end()),
            (Bytes{}.le<std::uint8_t>(2).le<std::uint8_t>(1).le<std::uint8_t>(0)
                 .le<std::uint8_t>(9).le<std::uint8_t>(8).le<std::uint8_t>(7).data));

  const VornFile parsed = reparse(file);
  const VornNode& node = parsed.roots.at(0).children.at(0).children.at(1);
  EXPECT_EQ(value<std::uint8_t>(node, "ul"), 2);
  EXPECT_EQ(value<std::uint8_t>(node, "mi"), 3);
  EXPECT_EQ(values<Vector3>(node, "vp"), (std::vector<Vector3>{{0, 0.5f, 0}, {1, 1.5f, -1}}));
  EXPECT_EQ(values<Vector3>(node, "vn"), (std::vector<Vector3>{{0, 0, 1}, {0, 1, 1}}));
  EXPECT_EQ(values<Vector2>(node, "u0"), (std::vector<Vector2>{{0, 0.25f}, {1, 0.25f}}));
  EXPECT_EQ(values<Vector2>(node, "u1"), (std::vector<Vector2>{{0.75f, 0}, {0.75f, 1}}));
  EXPECT_EQ(values<std::uint8_t>(node, "wb"), (std::vector<std::uint8_t>{2, 1, 0, 1, 1, 0}));
  EXPECT_EQ(values<float>(node, "wv"), (std::vector<float>{0.5f, 0.5f, 0, 0.5f, 0.5f, 0}));
  EXPECT_EQ(find_property(node, "m"), nullptr);
}

TEST(ModelToVorn, WithoutBonesNoWeightsAreWrittenButTheInfluenceIs) {
  Model model;
  model.meshes.push_back(mesh_with(1, 1, 4, false));
  model.meshes.push_back(mesh_with(0, 0, 0, false));
  const Parsed parsed = parse(model);
  const VornNode& node = parsed.model().children.at(0);
  EXPECT_EQ(property_names(node), (std::vector<std::string>{"ul", "mi", "vp", "vn", "u0", "f"}));
  EXPECT_EQ(value<std::uint8_t>(node, "mi"), 4);
  // An empty mesh still has every always-written property, with no values.
  const VornNode& empty = parsed.model().children.at(1);
  EXPECT_EQ(property_names(empty), (std::vector<std::string>{"ul", "mi", "vp", "vn", "f"}));
  EXPECT_TRUE(values<Vector3>(empty, "vp").empty());
  EXPECT_EQ(type_of(empty, "f"), Type::Byte);
}

TEST(ModelToVorn, FaceWidthFollowsTheVertexCount) {
  struct Case {
    std::size_t vertices;
    Type type;
  };
  for (const Case& c : {Case{255, Type::Byte}, Case{256, Type::Short}, Case{65535, Type::Short},
                        Case{65536, Type::Integer32}}) {
    Model model;
    Mesh& mesh = model.meshes.emplace_back(mesh_with(c.vertices));
    // Every index fits a byte: the width still follows the vertex count. Enough faces that the
    // encoder's pieces end inside a face at every width.
    std::vector<std::uint64_t> expected;
    for (std::uint32_t f = 0; f < 40'000; ++f) {
      mesh.faces.push({f % 250, (f + 1) % 250, (f + 2) % 251});
      expected.insert(expected.end(), {(f + 2) % 251, (f + 1) % 250, f % 250});
    }
    const Parsed parsed = parse(model);
    const VornNode& node = parsed.model().children.at(0);
    EXPECT_EQ(type_of(node, "f"), c.type) << c.vertices;
    EXPECT_EQ(integers(node, "f"), expected) << c.vertices;
  }
}

// Large meshes: every vertex field and weight slot arrives in order, also where the encoder's
// pieces end inside a vertex.
TEST(ModelToVorn, LargeMeshesKeepEveryValueInOrder) {
  constexpr std::size_t count = 20'000;
  Model model;
  model.skeleton.bones.resize(300);
  Mesh& mesh = model.meshes.emplace_back(mesh_with(count, 2, 3, true));
  VertexBuffer& vertices = mesh.vertices;
  std::vector<Vector3> normals;
  std::vector<Vector2> second_layer;
  std::vector<std::uint64_t> bones;
  std::vector<float> weights;
  std::vector<std::uint64_t> colors;
  for (std::size_t v = 0; v < count; ++v) {
    const float f = static_cast<float>(v);
    normals.push_back({f, -f, 0.25f});
    second_layer.push_back({0.5f, f});
    vertices.set_normal(v, normals.back());
    vertices.set_uv(v, 1, second_layer.back());
    for (std::size_t s = 0; s < 3; ++s) {
      bones.push_back((v + s) % 300);
      weights.push_back(f + static_cast<float>(s) / 4);
      vertices.set_weight(v, s, static_cast<std::uint16_t>(bones.back()), weights.back());
    }
    const auto color = static_cast<std::uint8_t>(v);
    colors.push_back(color * std::uint64_t{0x01010101});
    vertices.set_color(v, {color, color, color, color});
  }
  const Parsed parsed = parse(model);
  const VornNode& node = parsed.model().children.at(1);
  EXPECT_EQ(values<Vector3>(node, "vn"), normals);
  EXPECT_EQ(values<Vector2>(node, "u1"), second_layer);
  EXPECT_EQ(integers(node, "vc"), colors);
  EXPECT_EQ(integers(node, "wb"), bones);
  EXPECT_EQ(values<float>(node, "wv"), weights);
}

TEST(ModelToVorn, WeightBoneWidthFollowsTheBoneCount) {
  struct Case {
    std::size_t bones;
    Type type;
  };
  for (const Case& c : {Case{255, Type::Byte}, Case{256, Type::Short}, Case{65535, Type::Short},
                        Case{65536, Type::Integer32}}) {
    Model model;
    model.skeleton.bones.resize(c.bones);
    Mesh& mesh = model.meshes.emplace_back(mesh_with(1, 0, 2, false));
    mesh.vertices.set_weight(0, 0, 254, 1.0f);
    mesh.vertices.set_weight(0, 1, 0xFFFF, 0.0f);  // past the bones; its low bits are kept
    const Parsed parsed = parse(model);
    const VornNode& node = parsed.model().children.at(1);
    const std::uint64_t last = c.type == Type::Byte ? 0xFF : 0xFFFF;
    EXPECT_EQ(type_of(node, "wb"), c.type) << c.bones;
    EXPECT_EQ(integers(node, "wb"), (std::vector<std::uint64_t>{254, last})) << c.bones;
  }
}

TEST(ModelToVorn, TextureSlotNames) {
  Model model;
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
  EXPECT_EQ(value<std::uint64_t>(first, "extra13"), first.children[13].hash);
  EXPECT_EQ(value<std::string>(first.children[13], "p"), "n.png");
  EXPECT_EQ(property_names(parsed.model().children.at(1)), (std::vector<std::string>{"n", "t", "albedo"}));
}

TEST(ModelToVorn, MaterialReferenceOnlyForAnExistingMaterial) {
  struct Case {
    std::vector<std::int64_t> indices;
    int expected;  // index of the material referred to, -1 for none
  };
  const Case cases[] = {{{}, -1}, {{-1, 0}, -1}, {{5}, -1}, {{3}, -1}, {{2, 0}, 2}, {{0}, 0}};
  for (const Case& c : cases) {
    Model model;
    for (const char* name : {"a", "b", "c"}) model.materials.push_back({name, {}});
    model.meshes.emplace_back().material_indices = c.indices;
    const Parsed parsed = parse(model);
    const VornNode& mesh = parsed.model().children.at(3);
    if (c.expected < 0) {
      EXPECT_EQ(find_property(mesh, "m"), nullptr) << ::testing::PrintToString(c.indices);
    } else {
      EXPECT_EQ(value<std::uint64_t>(mesh, "m"), parsed.model().children.at(static_cast<std::size_t>(c.expected)).hash);
    }
  }
}

TEST(ModelToVorn, BlendShapes) {
  struct Case {
    std::vector<std::uint32_t> indices;
    Type type;
  };
  const Case cases[] = {{{}, Type::Byte},          {{3, 255, 0}, Type::Byte},       {{256, 1}, Type::Short},
                        {{65535}, Type::Short},    {{1, 65536}, Type::Integer32}, {{0xFFFFFFFFu}, Type::Integer32}};
  for (const Case& c : cases) {
    Model model;
    model.meshes.resize(2);
    BlendShape& shape = model.blend_shapes.emplace_back();
    shape.name = "smile";
    shape.base_mesh = 1;
    shape.target_scale = 0.75f;
    for (std::uint32_t index : c.indices) {
      shape.vertex_indices.push_back(index);
      shape.target_positions.push_back({static_cast<float>(index), 1, 2});
    }
    const Parsed parsed = parse(model);
    const VornNode& node = parsed.model().children.at(2);
    EXPECT_EQ(node.identifier, VornNodeId::BlendShape);
    EXPECT_EQ(property_names(node), (std::vector<std::string>{"n", "b", "vi", "vp", "ts"}));
    EXPECT_EQ(value<std::string>(node, "n"), "smile");
    EXPECT_EQ(value<std::uint64_t>(node, "b"), parsed.model().children.at(1).hash);
    EXPECT_EQ(type_of(node, "vi"), c.type);
    EXPECT_EQ(integers(node, "vi"), std::vector<std::uint64_t>(c.indices.begin(), c.indices.end()));
    const auto positions = values<Vector3>(node, "vp");
    ASSERT_EQ(positions.size(), c.indices.size());
    for (std::size_t i = 0; i < positions.size(); ++i) EXPECT_EQ(positions[i], shape.target_positions[i]);
    EXPECT_EQ(value<float>(node, "ts"), 0.75f);
  }
}

struct TempDir {
  fs::path path = fs::temp_directory_path() / ("norvik-model-writer-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()));
  TempDir() {
    fs::remove_all(path);
    fs::create_directories(path);
  }
  ~TempDir() { fs::remove_all(path); }
};

TEST(ModelToVorn, ABlendShapeOfAMissingMeshFailsTheModelNamingIt) {
  TempDir dir;
  Model model;
  model.meshes.resize(2);
  model.blend_shapes.emplace_back().name = "fine";
  BlendShape& shape = model.blend_shapes.emplace_back();
  shape.name = "frown";
  shape.base_mesh = 2;
  const auto status = model_file_type_vorn::to_vorn(dir.path / "face.stroval", model);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().kind, io::IoErrorKind::InvalidData);
  EXPECT_NE(status.error().message.find("\"frown\""), std::string::npos) << status.error().message;
  EXPECT_EQ(status.error().context, "blend shape 1");
  EXPECT_TRUE(fs::is_empty(dir.path));
}

TEST(ModelToVorn, WritesTheTreeBesideTheSource) {
  TempDir dir;
  Model model;
  model.skeleton.bones.resize(1);
  model.meshes.push_back(mesh_with(5, 1, 1, true));
  ASSERT_TRUE(model_file_type_vorn::to_vorn(dir.path / "crate.v2.stroval", model));
  EXPECT_EQ(file_bytes(dir.path / "crate.v2.vorn"), encode(built(model)));

  const auto missing = model_file_type_vorn::to_vorn(dir.path / "no-such-folder" / "crate.stroval", model);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, io::IoErrorKind::Os);
}

}  // namespace
}  // namespace norvik::model
