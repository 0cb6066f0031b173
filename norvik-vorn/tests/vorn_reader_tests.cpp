#include <gtest/gtest.h>

#include "norvik/vorn/vorn_reader.hpp"
#include "vorn_test_support.hpp"

namespace norvik::vorn {
namespace {

using testing::Bytes;
using testing::encode;

VornFile sample_tree() {
  VornNode root = VornNode::root();
  VornNode& model = root.add_node(VornNodeId::Model);
  VornNode& mesh = model.add_node(VornNodeId::Mesh);
  mesh.create_property(VornPropertyType::Byte, "ul").push(std::uint8_t{2});
  auto& positions = mesh.create_property(VornPropertyType::Vector3, "vp");
  positions.push(Vector3{1, 2, 3});
  positions.push(Vector3{-4, 5.5f, 6});
  auto& names = mesh.create_property(VornPropertyType::String, "n");
  names.push("é");
  names.push("");
  mesh.create_property(VornPropertyType::Double, "d").push(2.5);
  model.add_node(VornNodeId::BlendShape).create_property(VornPropertyType::Integer64, "b").push(mesh.hash);
  VornFile file;
  file.push(std::move(root));
  return file;
}

TEST(VornReader, ReadsBackWhatWasWritten) {
  const auto bytes = encode(sample_tree());
  auto file = read_memory(bytes);
  ASSERT_TRUE(file) << io::describe(file.error());
  EXPECT_EQ(encode(*file), bytes);
  const VornNode& mesh = file->roots.at(0).children.at(0).children.at(0);
  EXPECT_EQ(mesh.identifier, VornNodeId::Mesh);
  EXPECT_EQ(mesh.hash, VornNode::root_hash + 2);
  ASSERT_EQ(mesh.properties.size(), 4u);
  EXPECT_EQ(std::get<Vector3>(mesh.properties[1].value(1)), (Vector3{-4, 5.5f, 6}));
  EXPECT_EQ(std::get<std::string>(mesh.properties[2].value(0)), "é");
}

// Each malformation of a valid file, and where and why it must be refused.
TEST(VornReader, RefusesMalformedFilesNamingOffsetAndReason) {
  const auto valid = encode(sample_tree());
  auto patch = [&](std::size_t at, std::vector<std::byte> with) {
    auto bytes = valid;
    std::copy(with.begin(), with.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at));
    return bytes;
  };
  auto u32 = [](std::uint32_t v) { return Bytes{}.le(v).data; };
  auto u16 = [](std::uint16_t v) { return Bytes{}.le(v).data; };
  // Offsets: header 0, root 16, model 40, mesh 64; the mesh's first property header at 88.
  struct Case {
    const char* name;
    std::vector<std::byte> bytes;
    io::IoErrorKind kind;
    std::uint64_t offset;
    const char* message_part;
  };
  auto truncated = valid;
  truncated.resize(valid.size() - 3);
  auto trailing = valid;
  trailing.push_back(std::byte{0});
  const Case cases[] = {
      {"magic", patch(0, Bytes{}.text("VORN").data), io::IoErrorKind::InvalidData, 0, "magic"},
      {"version", patch(4, u32(2)), io::IoErrorKind::InvalidData, 4, "version"},
      {"flags", patch(12, u32(1)), io::IoErrorKind::InvalidData, 12, "flags"},
      {"root count", patch(8, u32(0xFFFFFFFF)), io::IoErrorKind::InvalidData, 8, "root count"},
      {"two roots declared", patch(8, u32(2)), io::IoErrorKind::EndOfData, valid.size(), "end of data"},
      {"zero roots declared", patch(8, u32(0)), io::IoErrorKind::InvalidData, 16, "follow"},
      {"root length too long", patch(20, u32(static_cast<std::uint32_t>(valid.size()))), io::IoErrorKind::EndOfData, 16, "end of data"},
      {"mesh length too short", patch(68, u32(23)), io::IoErrorKind::InvalidData, 68, "shorter"},
      {"mesh length off by one", patch(68, u32(static_cast<std::uint32_t>(valid.size()))), io::IoErrorKind::InvalidData, 68, "exceeds"},
      {"child count huge", patch(84, u32(0x10000000)), io::IoErrorKind::InvalidData, 84, "child count"},
      {"property count huge", patch(80, u32(0x10000000)), io::IoErrorKind::InvalidData, 80, "property count"},
      {"unknown type", patch(88, u16(0x7A)), io::IoErrorKind::InvalidData, 88, "unknown property type"},
      {"value count huge", patch(92, u32(0x40000000)), io::IoErrorKind::InvalidData, 92, "value count"},
      {"truncated", truncated, io::IoErrorKind::EndOfData, 0, "end of data"},
      {"trailing byte", trailing, io::IoErrorKind::InvalidData, valid.size(), "follow"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto file = read_memory(c.bytes);
    ASSERT_FALSE(file);
    EXPECT_EQ(file.error().kind, c.kind) << io::describe(file.error());
    if (c.offset != 0) {
      EXPECT_EQ(file.error().offset, c.offset) << io::describe(file.error());
    }
    EXPECT_NE(io::describe(file.error()).find(c.message_part), std::string::npos) << io::describe(file.error());
  }
}

TEST(VornReader, EveryTruncationFailsCleanly) {
  const auto valid = encode(sample_tree());
  for (std::size_t size = 0; size < valid.size(); ++size) {
    auto file = read_memory(std::span(valid).first(size));
    ASSERT_FALSE(file) << size;
  }
}

TEST(VornReader, DeepNestingIsRefusedNotRecursedWithoutEnd) {
  // max_node_depth + 1 nested bare nodes, each containing the next.
  const std::size_t depth = max_node_depth + 1;
  Bytes bytes;
  bytes.text("vorn").le<std::uint32_t>(1).le<std::uint32_t>(1).le<std::uint32_t>(0);
  for (std::size_t i = 0; i < depth; ++i) {
    bytes.text("root").le(static_cast<std::uint32_t>(24 * (depth - i))).le<std::uint64_t>(i)
        .le<std::uint32_t>(0).le<std::uint32_t>(i + 1 < depth ? 1 : 0);
  }
  auto file = read_memory(bytes.data);
  ASSERT_FALSE(file);
  EXPECT_NE(file.error().message.find("nested"), std::string::npos);
}

}  // namespace
}  // namespace norvik::vorn
