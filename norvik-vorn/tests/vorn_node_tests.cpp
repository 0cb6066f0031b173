/*
 * Checks how trees are built, measured and encoded. Expected bytes are spelled out field by field
 * or come from a second tree built by plain pushes, and the measured size must match what the
 * encoder writes. Misuse is tested as a process exit with code 101, while bad data and failed
 * writes must come back as errors. The write tests use a sink that runs full and, where the system
 * offers it, a real file-size limit.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <span>
#include <vector>

#include "norvik/vorn/vorn_encode.hpp"
#include "norvik/vorn/vorn_node.hpp"
#include "vorn_test_support.hpp"
#include "scratch_folder.hpp"

#if __has_include(<sys/resource.h>)
#include <csignal>
#include <sys/resource.h>
// Defined only where the resource header exists, so the test that lowers the process's limit is
// left out elsewhere.
#define HAVE_FILE_SIZE_LIMIT 1
#endif

namespace norvik::vorn {
namespace {

using testing::Bytes;
using testing::encode;
namespace fs = std::filesystem;

// Written little-endian, these bytes are 72 6F 6F 74, the text "root".
constexpr std::uint32_t root_id = 0x746F6F72;

// The file header takes four 32-bit words, 16 bytes, and a node without contents takes 4 + 4 + 8 +
// 4 + 4 = 24, which makes 40.
TEST(VornNode, RootAloneIsFortyBytes) {
  VornFile file;
  file.push(VornNode::root());
  const auto expected = Bytes{}
                            .text("vorn").le<std::uint32_t>(1).le<std::uint32_t>(1).le<std::uint32_t>(0)
                            .le(root_id).le<std::uint32_t>(24).text("NRVKWINS")
                            .le<std::uint32_t>(0).le<std::uint32_t>(0)
                            .data;
  EXPECT_EQ(encode(file), expected);
  EXPECT_EQ(layout(file).value().size, expected.size());
}

// A property takes 8 bytes of header, then its name, then its values: "empty" is 8 + 5 + 0 = 13
// and "n" is 8 + 1 + 12 = 21. The eight of them add up to 135, so the node's length is 159.
TEST(VornNode, PropertiesEncodeWithHeaderNameAndValues) {
  VornNode root = VornNode::root();
  VornNode& node = root.add_node(VornNodeId::Mesh);
  node.create_property(VornPropertyType::Float, "Empty");  // no values; stored in lower case
  // An empty string is still one value: its count is 1 and its payload is the single 0 byte.
  node.create_property(VornPropertyType::String, "s").push("");
  auto& vectors = node.create_property(VornPropertyType::Vector3, "N");
  vectors.push(Vector3{1, 2, 3});
  node.create_property(VornPropertyType::Vector2, "v2").push(Vector2{4, 5});
  node.create_property(VornPropertyType::Vector4, "v4").push(Vector4{6, 7, 8, 9});
  auto& shorts = node.create_property(VornPropertyType::Short, "h");
  shorts.push(std::uint16_t{0xBEEF});
  shorts.push(std::uint16_t{2});
  node.create_property(VornPropertyType::Double, "d").push(0.5);
  node.create_property(VornPropertyType::Integer64, "l").push(std::uint64_t{1} << 40);

  // The type code fills two bytes, so one-letter types are followed by a 0 byte while "3v" and its
  // like use both.
  const auto expected = Bytes{}
      .text("mesh").le<std::uint32_t>(24 + 13 + 10 + 21 + 18 + 26 + 13 + 17 + 17)
      .le<std::uint64_t>(VornNode::root_hash + 1).le<std::uint32_t>(8).le<std::uint32_t>(0)
      .text("f").le<std::uint8_t>(0).le<std::uint16_t>(5).le<std::uint32_t>(0).text("empty")
      .text("s").le<std::uint8_t>(0).le<std::uint16_t>(1).le<std::uint32_t>(1).text("s").le<std::uint8_t>(0)
      .text("3v").le<std::uint16_t>(1).le<std::uint32_t>(1).text("n").le(1.0f).le(2.0f).le(3.0f)
      .text("2v").le<std::uint16_t>(2).le<std::uint32_t>(1).text("v2").le(4.0f).le(5.0f)
      .text("4v").le<std::uint16_t>(2).le<std::uint32_t>(1).text("v4").le(6.0f).le(7.0f).le(8.0f).le(9.0f)
      .text("h").le<std::uint8_t>(0).le<std::uint16_t>(1).le<std::uint32_t>(2).text("h")
      .le<std::uint16_t>(0xBEEF).le<std::uint16_t>(2)
      .text("d").le<std::uint8_t>(0).le<std::uint16_t>(1).le<std::uint32_t>(1).text("d").le(0.5)
      .text("l").le<std::uint8_t>(0).le<std::uint16_t>(1).le<std::uint32_t>(1).text("l")
      .le<std::uint64_t>(std::uint64_t{1} << 40)
      .data;
  EXPECT_EQ(encode(root.children[0]), expected);
  EXPECT_EQ(testing::length_of(root.children[0]), expected.size());
  // The root has no properties, so its length is its child's plus its own 24-byte header.
  EXPECT_EQ(testing::length_of(root), expected.size() + 24);
}

TEST(VornNode, BareNodeIsTwentyFourBytes) {
  VornNode root = VornNode::root();
  root.add_node(VornNodeId::Skeleton);
  EXPECT_EQ(encode(root.children[0]).size(), 24u);
  EXPECT_EQ(testing::length_of(root.children[0]), 24u);
}

// The number after each line is the node's distance from the root's hash. Creating the material
// after the bones shows that the counter belongs to the tree and not to the parent node.
TEST(VornNode, HashesFollowCreationOrderAtAnyDepth) {
  VornNode root = VornNode::root();
  VornNode& model = root.add_node(VornNodeId::Model);                    // + 1
  VornNode& skeleton = model.add_node(VornNodeId::Skeleton);             // + 2
  for (int i = 0; i < 5; ++i) skeleton.add_node(VornNodeId::Bone);      // + 3 .. + 7
  VornNode& material = model.add_node(VornNodeId::Material);             // + 8
  material.add_node(VornNodeId::File);                                   // + 9
  VornNode& tenth = material.add_node(VornNodeId::File);                 // + 10, a grandchild
  EXPECT_EQ(model.hash, VornNode::root_hash + 1);
  EXPECT_EQ(skeleton.children[4].hash, VornNode::root_hash + 7);
  EXPECT_EQ(tenth.hash, VornNode::root_hash + 10);
  // Only the lowest byte of "NRVKWINS" differs for the first child.
  EXPECT_EQ(std::memcmp(&model.hash, "ORVKWINS", 8), 0);
  // A new root starts a new counter.
  VornNode other = VornNode::root();
  EXPECT_EQ(other.add_node(VornNodeId::Animation).hash, VornNode::root_hash + 1);
}

TEST(VornNode, NamesAreLowerCasedWithTheFullUnicodeMapping) {
  VornNode root = VornNode::root();
  EXPECT_EQ(root.create_property(VornPropertyType::Byte, "N").name(), "n");
  EXPECT_EQ(root.create_property(VornPropertyType::Byte, "already").name(), "already");
  // The capital sigma at the end of the word must become the final form, which needs the letter's
  // surroundings and not just a table of single letters.
  EXPECT_EQ(root.create_property(VornPropertyType::Byte, "ΟΔΟΣ").name(), "οδος");
  // One character becomes two, an i and a combining dot, so the lower-case name can have more code
  // points than the one passed in.
  EXPECT_EQ(root.create_property(VornPropertyType::Byte, "İ").name(), "i\u0307");
}

TEST(VornProperty, TypedValuesDecodeBack) {
  VornProperty strings("s", VornPropertyType::String);
  strings.push("one");
  strings.push(std::string("two"));
  // Goes through the variant overload, which must forward to the string one; even an empty string
  // raises the count.
  strings.push(VornPropertyValue(std::string("")));
  EXPECT_EQ(strings.count(), 3u);
  EXPECT_EQ(std::get<std::string>(strings.value(1)), "two");
  EXPECT_EQ(std::get<std::string>(strings.value(2)), "");
  VornProperty vectors("v", VornPropertyType::Vector3);
  vectors.push(VornPropertyValue(Vector3{1, 2, 3}));
  EXPECT_EQ(vectors.payload().size(), 12u);
  EXPECT_EQ(std::get<Vector3>(vectors.value(0)), (Vector3{1, 2, 3}));
}

TEST(VornPropertyDeathTest, AValueOfTheWrongTypeIsAnInternalError) {
  VornProperty bytes("b", VornPropertyType::Byte);
  // The statement runs in a child process, so its exit does not end the test program.
  EXPECT_EXIT(bytes.push(1.0f), ::testing::ExitedWithCode(101), "");
}

// Values taken from a run of the source, and values placed in their room after encoding,
// encode exactly as the same values pushed one by one: in the node's length and in the file; the
// layout gives the room's offset.
TEST(VornProperty, ValuesFromARunOrPlacedEncodeLikePushedValues) {
  constexpr std::size_t count = 50'000;  // several pieces of a run
  std::vector<Vector3> points(count);
  // The first and last components change with the index, so pieces written in the wrong order or
  // place would show in the comparison.
  for (std::size_t i = 0; i < count; ++i) points[i] = {static_cast<float>(i), 0.5f, -1.0f * static_cast<float>(i)};
  io::MemorySource source(points.data(), points.size() * sizeof(Vector3));

  VornNode pushed = VornNode::root();
  VornNode& a = pushed.add_node(VornNodeId::Mesh);
  auto& pushed_points = a.create_property(VornPropertyType::Vector3, "vp");
  auto& pushed_indices = a.create_property(VornPropertyType::Short, "vi");
  for (std::size_t i = 0; i < count; ++i) {
    pushed_points.push(points[i]);
    // The product wraps at 16 bits: for i = 9363 it is 65541, stored as 5.
    pushed_indices.push(static_cast<std::uint16_t>(i * 7));
  }
  // A property behind the others makes a wrong size or offset visible, because its bytes would
  // then be shifted.
  a.create_property(VornPropertyType::Byte, "after").push(std::uint8_t{9});

  VornNode streamed = VornNode::root();
  VornNode& b = streamed.add_node(VornNodeId::Mesh);
  b.create_property(VornPropertyType::Vector3, "vp").set_run(io::RunValues::copied({0, count, 12, 12}));
  // Only the count is given here. The values follow through place() once the rest has been
  // encoded.
  const Room room = b.create_placed(VornPropertyType::Short, "vi", count);
  b.create_property(VornPropertyType::Byte, "after").push(std::uint8_t{9});
  EXPECT_EQ(b.properties[1].count(), count);

  // The layout has to come before encoding, as it supplies both the size and the offset at which
  // the room begins.
  const auto measured = layout(streamed).value();
  EXPECT_EQ(measured.size, testing::length_of(pushed));
  ASSERT_EQ(measured.rooms.size(), 1u);
  io::MemorySink sink;
  io::BufferedWriter out(sink);
  io::RunBuffers buffers;
  ASSERT_TRUE(vorn::encode(streamed, measured, out, &source, buffers));
  const auto indices = pushed_indices.payload();
  ASSERT_TRUE(out.place(measured.rooms.at(room.index), indices.data(), indices.size()));
  // The writer buffers, so the sink holds the complete output only after the flush.
  ASSERT_TRUE(out.flush());
  EXPECT_EQ(sink.bytes, encode(pushed));
}

TEST(VornPropertyDeathTest, RunsAndPlacedValuesTakeNoOtherValues) {
  VornProperty floats("wv", VornPropertyType::Float);
  floats.set_run(io::RunValues::copied({0, 2, 4, 4}));
  EXPECT_EXIT(floats.push(1.0f), ::testing::ExitedWithCode(101), "");
  EXPECT_EXIT((void)floats.payload(), ::testing::ExitedWithCode(101), "");
  VornProperty bytes("b", VornPropertyType::Byte);
  // The run delivers 4 bytes per entry and the property takes 1-byte values, so the width check
  // refuses it.
  EXPECT_EXIT(bytes.set_run(io::RunValues::copied({0, 2, 4, 4})), ::testing::ExitedWithCode(101), "");
  VornProperty strings("s", VornPropertyType::String);
  // set_placed() accepts only a property that holds bytes, and a string property holds strings
  // from the start.
  EXPECT_EXIT(strings.set_placed(1, {}), ::testing::ExitedWithCode(101), "");
  VornNode root = VornNode::root();
  EXPECT_EXIT((void)root.create_placed(VornPropertyType::String, "s", 1), ::testing::ExitedWithCode(101), "");
}

TEST(VornFile, LimitsAreCheckedBeforeAnyFileIsCreated) {
  const ambrel::testing::ScratchFolder dir("vorn-limits");
  VornFile file;
  VornNode root = VornNode::root();
  // The name length is stored in 16 bits, so 70000 characters exceed its limit of 65535.
  root.add_node(VornNodeId::Model).create_property(VornPropertyType::Byte, std::string(70000, 'a'));
  file.push(std::move(root));
  auto status = file.write(dir / "out.vorn");
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().kind, io::IoErrorKind::InvalidData);
  // The context names the path down to the failing node, by zero-based positions.
  EXPECT_EQ(status.error().context, "root 0, child 0");
  // Not even an empty or temporary file may appear, so the limits have to be tested before the
  // output is opened.
  EXPECT_TRUE(fs::is_empty(dir.path));
}

TEST(VornFile, EncodingStopsAtTheFirstFailedWrite) {
  // Takes a set number of bytes and then fails. The write that crosses the limit is accepted in
  // part, so the error appears only when the writer comes back with the rest.
  struct FailAfter final : io::ByteSink {
    std::size_t left;
    explicit FailAfter(std::size_t n) : left(n) {}
    io::IoResult<std::size_t> write_at(std::uint64_t, const void*, std::size_t size) override {
      if (left == 0) return std::unexpected(io::IoError{io::IoErrorKind::Os, "no space", {}, {}, 28});
      const std::size_t take = std::min(size, left);
      left -= take;
      return take;
    }
  };
  const std::vector<float> numbers(100'000, 0.5f);
  io::MemorySource source(numbers.data(), numbers.size() * sizeof(float));
  // Held values and values from a run reach the writer in different ways, and both must stop at
  // the error.
  for (const bool from_source : {false, true}) {
    VornFile file;
    VornNode root = VornNode::root();
    auto& values = root.add_node(VornNodeId::Mesh).create_property(VornPropertyType::Float, "wv");
    if (from_source) {
      values.set_run(io::RunValues::copied({0, numbers.size(), 4, 4}));
    } else {
      for (float number : numbers) values.push(number);
    }
    file.push(std::move(root));
    // Half of the 400000 bytes of values, so the sink runs full in the middle of the property.
    FailAfter sink(200000);
    io::BufferedWriter out(sink);
    io::RunBuffers buffers;
    auto status = vorn::encode(file, layout(file).value(), out, &source, buffers);
    // Buffered bytes may meet the error only at the flush. It is skipped after a failed encode so
    // that the first error is kept.
    if (status) status = out.flush();
    ASSERT_FALSE(status) << from_source;
    EXPECT_EQ(status.error().message, "no space") << from_source;
    // Nothing left means the sink was filled to its limit before the error was reported.
    EXPECT_EQ(sink.left, 0u) << from_source;
  }
}

#ifdef HAVE_FILE_SIZE_LIMIT
// A real write failure from the system: the file-size limit makes write(2) fail with EFBIG.
TEST(VornFile, ARealWriteFailureKeepsTheEarlierOutputAndLeavesNoPartialFile) {
  const ambrel::testing::ScratchFolder dir("vorn-efbig");
  const fs::path target = dir / "walk.vorn";
  // The temporary stream closes at the end of this statement, so the old text is on disk before
  // the new write starts.
  std::ofstream(target, std::ios::binary) << "earlier output";

  VornFile file;
  VornNode root = VornNode::root();
  auto& values = root.add_node(VornNodeId::Mesh).create_property(VornPropertyType::Vector3, "vp");
  // 100000 vectors of 12 bytes make 1200000 bytes, well above the limit of 100000 set below.
  for (int i = 0; i < 100000; ++i) values.push(Vector3{1, 2, 3});
  file.push(std::move(root));

  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  // By default this signal ends the process; ignored, it lets the write return an error instead.
  auto* previous = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = saved;
  // Only the soft limit is lowered. The hard one stays, so the old value can be restored without
  // special rights.
  small.rlim_cur = 100000;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  auto status = file.write(target);
  // The limit and the signal handler are put back before the checks, because a failed ASSERT
  // leaves the function and later tests would run under the small limit.
  setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, previous);

  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().kind, io::IoErrorKind::Os);
  const auto kept = testing::file_bytes(target);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(kept.data()), kept.size()), "earlier output");
  // The folder must hold the target alone, which shows that no temporary file was left behind.
  EXPECT_EQ(dir.names(), std::vector<std::string>{"walk.vorn"});
}
#endif

}  // namespace
}  // namespace norvik::vorn
