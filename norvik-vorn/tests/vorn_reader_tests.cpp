/*
 * Encodes small trees to bytes and checks that read_memory rebuilds them, that broken bytes are
 * refused with the expected error, and that walk agrees with read on both. sample_tree is the
 * base: malformed_files patches its encoding at fixed offsets, and wide_tree extends it. For the
 * walk, a Recorder turns the visitor calls into text while expected_log derives the same text from
 * the tree that read gave, so their formats must change together. The failure tests compare the
 * two error texts instead.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "norvik/vorn/vorn_reader.hpp"
#include "vorn_test_support.hpp"

namespace norvik::vorn {
namespace {

using testing::Bytes;
using testing::encode;

// The offsets in malformed_files are counted from this tree's encoding, 204 bytes long. Adding,
// removing or reordering a node, property or value moves them, so the table there must then be
// recounted.
VornFile sample_tree() {
  VornNode root = VornNode::root();
  VornNode& model = root.add_node(VornNodeId::Model);
  VornNode& mesh = model.add_node(VornNodeId::Mesh);
  mesh.create_property(VornPropertyType::Byte, "ul").push(std::uint8_t{2});
  auto& positions = mesh.create_property(VornPropertyType::Vector3, "vp");
  positions.push(Vector3{1, 2, 3});
  positions.push(Vector3{-4, 5.5f, 6});
  auto& names = mesh.create_property(VornPropertyType::String, "n");
  // Two UTF-8 bytes and a closing 0, which puts the next string three bytes on, at 145 after 142.
  // The empty string is its 0 byte alone.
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
  // Comparing the second encoding with the first covers every byte of the file; the checks below
  // then pin a few values, so that a mistake shared by reading and writing is less likely to
  // cancel out.
  EXPECT_EQ(encode(*file), bytes);
  const VornNode& mesh = file->roots.at(0).children.at(0).children.at(0);
  EXPECT_EQ(mesh.identifier, VornNodeId::Mesh);
  // Root, model and mesh were created in that order, which makes the mesh the second hash after
  // the root's.
  EXPECT_EQ(mesh.hash, VornNode::root_hash + 2);
  ASSERT_EQ(mesh.properties.size(), 4u);
  EXPECT_EQ(std::get<Vector3>(mesh.properties[1].value(1)), (Vector3{-4, 5.5f, 6}));
  EXPECT_EQ(std::get<std::string>(mesh.properties[2].value(0)), "é");
}

// Each malformation of a valid file, and where and why it must be refused.
struct Malformed {
  const char* name;
  std::vector<std::byte> bytes;
  io::IoErrorKind kind;
  // Where the error must point. RefusesMalformedFilesNamingOffsetAndReason takes 0 as "do not
  // compare", which applies to the "magic" and "truncated" rows.
  std::uint64_t offset;
  const char* message_part;
};

std::vector<Malformed> malformed_files() {
  const auto valid = encode(sample_tree());
  // Overwrites bytes in a copy, so each row starts from the valid file and differs in one field.
  // The length stays the same; `at` plus the size of `with` must not pass the end.
  auto patch = [&](std::size_t at, std::vector<std::byte> with) {
    auto bytes = valid;
    std::copy(with.begin(), with.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at));
    return bytes;
  };
  // The parameter type fixes how many bytes are replaced: with u16 the type at 88 changes while
  // the name length at 90 stays as it was.
  auto u32 = [](std::uint32_t v) { return Bytes{}.le(v).data; };
  auto u16 = [](std::uint16_t v) { return Bytes{}.le(v).data; };
  // Offsets: header 0, root 16, model 40, mesh 64; the mesh's first property header at 88, its
  // strings ("é", "") at 142 and 145.
  auto truncated = valid;
  // Leaves 201 bytes while the root, at 16, still declares 188 and so would end at 204.
  truncated.resize(valid.size() - 3);
  auto trailing = valid;
  trailing.push_back(std::byte{0});
  // A root whose first child's string has no 0 byte before the child ends (the next one comes
  // inside the second child, at 81): root 16, child "aaaa" 40, its string at 73, "bbbb" at 76.
  const auto runs_past = Bytes{}
      .text("vorn").le<std::uint32_t>(1).le<std::uint32_t>(1).le<std::uint32_t>(0)
      .text("root").le<std::uint32_t>(84).le<std::uint64_t>(1).le<std::uint32_t>(0).le<std::uint32_t>(2)
      .text("aaaa").le<std::uint32_t>(36).le<std::uint64_t>(2).le<std::uint32_t>(1).le<std::uint32_t>(0)
      .text("s").le<std::uint8_t>(0).le<std::uint16_t>(1).le<std::uint32_t>(1).text("s").text("abc")
      .text("bbbb").le<std::uint32_t>(24).le<std::uint64_t>(3).le<std::uint32_t>(0).le<std::uint32_t>(0)
      .data;
  // A node header is 24 bytes: identifier, length at +4, hash at +8, property count at +16, child
  // count at +20. For the mesh at 64 that gives 68, 80 and 84. A property header has its type at
  // +0 and value count at +4, hence 88 and 92. A mesh length of 23 cannot hold its own header, and
  // one of 204 starting at 64 passes the end of the model.
  return {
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
      {"string not UTF-8", patch(142, {std::byte{0xFF}}), io::IoErrorKind::InvalidData, 142, "property 2 \"n\", string 0: string is not valid UTF-8"},
      {"string past its node", runs_past, io::IoErrorKind::InvalidData, 73, "property 0 \"s\", string 0: string runs past"},
      {"truncated", truncated, io::IoErrorKind::EndOfData, 0, "end of data"},
      {"trailing byte", trailing, io::IoErrorKind::InvalidData, valid.size(), "follow"},
  };
}

TEST(VornReader, RefusesMalformedFilesNamingOffsetAndReason) {
  for (const Malformed& c : malformed_files()) {
    SCOPED_TRACE(c.name);
    auto file = read_memory(c.bytes);
    ASSERT_FALSE(file);
    EXPECT_EQ(file.error().kind, c.kind) << io::describe(file.error());
    if (c.offset != 0) {
      EXPECT_EQ(file.error().offset, c.offset) << io::describe(file.error());
    }
    // Searches the full description rather than the bare message, as the string rows also expect
    // the property's number and name.
    EXPECT_NE(io::describe(file.error()).find(c.message_part), std::string::npos) << io::describe(file.error());
  }
}

TEST(VornReader, EveryTruncationFailsCleanly) {
  const auto valid = encode(sample_tree());
  // Starts with no bytes at all and stops one short of the whole file, which would be read
  // successfully.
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
    // Node i holds itself and all nodes after it, so its length is 24 for each: with a depth of 3
    // the lengths would be 72, 48 and 24. The last declares no child. Lengths and counts all
    // agree, which leaves the depth as the reason to refuse.
    bytes.text("root").le(static_cast<std::uint32_t>(24 * (depth - i))).le<std::uint64_t>(i)
        .le<std::uint32_t>(0).le<std::uint32_t>(i + 1 < depth ? 1 : 0);
  }
  auto file = read_memory(bytes.data);
  ASSERT_FALSE(file);
  EXPECT_NE(file.error().message.find("nested"), std::string::npos);
}

// ---- The walk: what a visitor sees, and the same errors as read ------------------------------

// How a visitor reads each property: its first `limit` values, `piece` at a time; the walk reads
// the rest.
struct Reading {
  const char* name;
  // Values per read call; strings ignore it, being taken one at a time. It must not be 0 while
  // `limit` is above 0, or Recorder::property would never finish.
  std::size_t piece;
  std::size_t limit;
};
// Larger than any count, so std::min with the count picks the count.
constexpr std::size_t all = static_cast<std::size_t>(-1);
constexpr Reading readings[] = {
    {"all at once", all, all}, {"one at a time", 1, all}, {"three of the first five", 3, 5}, {"none", 1, 0}};

// Two digits per byte, the high half first: the byte 2 becomes "02".
std::string hex(std::span<const std::byte> bytes) {
  std::string text;
  for (const std::byte b : bytes) {
    text += "0123456789abcdef"[std::to_integer<unsigned>(b) >> 4];
    text += "0123456789abcdef"[std::to_integer<unsigned>(b) & 0xF];
  }
  return text;
}

// Used by both Recorder and expected_log, so a difference between their node lines comes from the
// values and not from the wording.
std::string node_line(VornNodeId id, std::uint64_t hash, std::uint64_t length, std::size_t depth,
                      std::size_t properties, std::size_t children) {
  return "node " + std::to_string(static_cast<std::uint32_t>(id)) + " #" + std::to_string(hash) + " " +
         std::to_string(length) + " bytes, depth " + std::to_string(depth) + ", " +
         std::to_string(properties) + " properties, " + std::to_string(children) + " children\n";
}

// Notes everything a walk hands over, reading values as `reading` says.
class Recorder final : public VornVisitor {
 public:
  explicit Recorder(Reading reading) : reading_(reading) {}
  std::string log;

  void file_start(std::uint32_t roots) override { log += std::to_string(roots) + " roots\n"; }
  void node_start(const VornNodeHeader& n) override {
    log += node_line(n.identifier, n.hash, n.length, n.depth, n.property_count, n.child_count);
  }
  void node_end(const VornNodeHeader&) override { log += "end\n"; }
  void property(std::string_view name, VornValueReader& values) override {
    log += "property \"" + std::string(name) + "\" " + type_text(values.type()) + " " +
           std::to_string(values.count()) + ":";
    std::size_t wanted = std::min<std::size_t>(reading_.limit, values.count());
    if (values.type() == VornPropertyType::String) {
      for (; wanted != 0; --wanted) {
        auto text = values.next_string();
        // A visitor returns nothing, so a failed read just ends the property here with its line
        // unfinished. The error has to come out of walk itself, which
        // FailsAsReadDoesHoweverTheVisitorReads checks.
        if (!text) return;
        log += " \"" + std::string(*text) + "\"";
      }
    } else {
      const std::size_t size = value_size(values.type());
      while (wanted != 0) {
        // The last piece may be shorter: five wanted values in pieces of three are read as three,
        // then two.
        const std::size_t n = std::min(wanted, reading_.piece);
        std::vector<std::byte> piece(n * size);
        if (!values.read(piece.data(), n)) return;
        // One space before each piece makes the splitting visible in the log, so expected_log has
        // to cut the payload at the same places.
        log += ' ';
        log += hex(piece);
        wanted -= n;
      }
    }
    log += "\n";
  }

 private:
  Reading reading_;
};

// What a Recorder must note for a tree that read() gave.
void expected_log(const VornNode& node, std::size_t depth, Reading reading, std::string& log) {
  // The length comes from laying out the tree again, whereas the Recorder notes the one in the
  // file's header; equal lines show that both agree.
  log += node_line(node.identifier, node.hash, testing::length_of(node), depth, node.properties.size(),
                   node.children.size());
  for (const VornProperty& property : node.properties) {
    log += "property \"" + std::string(property.name()) + "\" " + type_text(property.type()) + " " +
           std::to_string(property.count()) + ":";
    const std::size_t wanted = std::min<std::size_t>(reading.limit, property.count());
    if (property.type() == VornPropertyType::String) {
      for (std::size_t i = 0; i < wanted; ++i) log += " \"" + std::get<std::string>(property.value(i)) + "\"";
    } else {
      const std::size_t size = value_size(property.type());
      // Steps by the size of the piece just taken, so i lands exactly on `wanted`: 0, 3, then 5
      // for pieces of three. A property without values adds nothing after its colon.
      for (std::size_t i = 0; i < wanted; i += std::min(reading.piece, wanted - i)) {
        log += ' ';
        log += hex(property.payload().subspan(i * size, std::min(reading.piece, wanted - i) * size));
      }
    }
    log += "\n";
  }
  // Children follow all of their parent's properties, and "end" comes after the last child; the
  // walk must call the visitor in this order.
  for (const VornNode& child : node.children) expected_log(child, depth + 1, reading, log);
  log += "end\n";
}

// The sample with arrays larger than the reader's buffer and the walk's pieces.
VornFile wide_tree() {
  VornFile file = sample_tree();
  VornNode& wide = file.roots[0].children[0].add_node(VornNodeId::Mesh);
  auto& positions = wide.create_property(VornPropertyType::Vector3, "vp");
  // 3000 vectors of 12 bytes make 36000 bytes of values.
  for (int i = 0; i < 3000; ++i) positions.push(Vector3{float(i), -float(i), 0.5f});
  auto& names = wide.create_property(VornPropertyType::String, "n");
  // Strings of 2 to 41 bytes, each with its 0 byte, 15550 bytes in all. The changing lengths let
  // buffer ends fall at different places within a string, including inside the two-byte "ß".
  for (int i = 0; i < 700; ++i) names.push(std::string(static_cast<std::size_t>(i % 40), 'a') + "ß");
  // No value is pushed, so the visitor must still be told of a property with a count of 0.
  wide.create_property(VornPropertyType::Short, "empty");
  return file;
}

TEST(VornWalk, HandsOverWhatReadBuildsHoweverTheVisitorReads) {
  for (const VornFile& tree : {sample_tree(), wide_tree()}) {
    const auto bytes = encode(tree);
    auto file = read_memory(bytes);
    ASSERT_TRUE(file) << io::describe(file.error());
    for (const Reading& reading : readings) {
      SCOPED_TRACE(reading.name);
      std::string expected = "1 roots\n";
      expected_log(file->roots.at(0), 0, reading, expected);
      // A walk uses up its source, so each way of reading gets a new one over the same bytes.
      io::MemorySource source(bytes);
      Recorder recorder(reading);
      ASSERT_TRUE(walk(source, recorder));
      EXPECT_EQ(recorder.log, expected);
    }
  }
}

std::string error_text(const io::IoError& error) {
  // The kind goes in front so that two errors described alike but of different kinds do not
  // compare equal.
  return std::string(io::kind_name(error.kind)) + " | " + io::describe(error);
}

TEST(VornWalk, FailsAsReadDoesHoweverTheVisitorReads) {
  struct Broken {
    std::string name;
    std::vector<std::byte> bytes;
  };
  std::vector<Broken> files;
  for (Malformed& c : malformed_files()) files.push_back({c.name, std::move(c.bytes)});
  // Cut anywhere: most cuts are found from a length, the others end inside a field or values.
  const auto wide = encode(wide_tree());
  // Every cut below 400 covers the headers, all of the sample's properties and the start of the
  // large vector array. Beyond that, steps of 97 move each cut one byte further within a 12-byte
  // vector, since 97 is 8 times 12 plus 1.
  for (std::size_t size = 0; size < wide.size(); size += size < 400 ? 1 : 97) {
    files.push_back({"cut at " + std::to_string(size), {wide.begin(), wide.begin() + static_cast<std::ptrdiff_t>(size)}});
  }
  for (const Broken& file : files) {
    SCOPED_TRACE(file.name);
    auto source = [&]() -> std::unique_ptr<io::ByteSource> {
      return std::make_unique<io::MemorySource>(file.bytes);
    };
    // The source lasts only until the end of this statement; read and each walk start at the first
    // byte of their own.
    const auto tree = read(*source());
    ASSERT_FALSE(tree);
    for (const Reading& reading : readings) {
      Recorder recorder(reading);
      const auto walked = walk(*source(), recorder);
      ASSERT_FALSE(walked) << reading.name;
      EXPECT_EQ(error_text(walked.error()), error_text(tree.error())) << reading.name;
    }
  }
}

}  // namespace
}  // namespace norvik::vorn
