// Writes seed inputs for a fuzz target into a folder: make-seeds TARGET FOLDER.
// Every seed is made by our own code.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "ambrel/asset_builder.hpp"
#include "norvik/vorn/vorn_encode.hpp"
#include "norvik/io/buffered_writer.hpp"
#include "norvik/vorn/vorn_node.hpp"

namespace {

using namespace norvik;
using Seeds = std::vector<std::vector<std::byte>>;

// The writer is flushed before the sink is read, since bytes still in its buffer would be missing
// from the result. A failed encode or flush gives an empty vector, which main writes out as an
// empty file.
std::vector<std::byte> encode(const vorn::VornFile& file) {
  io::MemorySink sink;
  io::BufferedWriter out(sink);
  if (!norvik::vorn::encode(file, out) || !out.flush()) return {};
  return sink.bytes;
}

Seeds vorn_seeds() {
  Seeds seeds;
  vorn::VornFile empty;
  empty.push(vorn::VornNode::root());
  seeds.push_back(encode(empty));

  vorn::VornNode root = vorn::VornNode::root();
  // `node` refers into `root`, so the tree is filled in place and `root` is moved into the file
  // only after the last use of `node`.
  vorn::VornNode& node = root.add_node(vorn::VornNodeId::Mesh);
  node.create_property(vorn::VornPropertyType::Byte, "b").push(std::uint8_t{7});
  // The values need their widths: 300 does not fit in one byte, and 70000 below is past 65535, the
  // most that two bytes hold.
  node.create_property(vorn::VornPropertyType::Short, "h").push(std::uint16_t{300});
  node.create_property(vorn::VornPropertyType::Integer32, "i").push(std::uint32_t{70000});
  node.create_property(vorn::VornPropertyType::Integer64, "l").push(node.hash);
  node.create_property(vorn::VornPropertyType::Float, "f").push(1.5f);
  node.create_property(vorn::VornPropertyType::Double, "d").push(2.5);
  auto& strings = node.create_property(vorn::VornPropertyType::String, "s");
  strings.push("name");
  strings.push("");
  node.create_property(vorn::VornPropertyType::Vector2, "2").push(Vector2{1, 2});
  node.create_property(vorn::VornPropertyType::Vector3, "3").push(Vector3{1, 2, 3});
  node.create_property(vorn::VornPropertyType::Vector4, "4").push(Vector4{1, 2, 3, 4});
  node.add_node(vorn::VornNodeId::File).create_property(vorn::VornPropertyType::String, "p").push("a.png");
  vorn::VornFile full;
  full.push(std::move(root));
  seeds.push_back(encode(full));
  return seeds;
}

// Pravex files from the asset builder: the smallest, one with every section, and wide widths.
Seeds pravex_seeds() {
  using namespace asset_builder;
  Seeds seeds;
  PravexAsset small;
  small.presence = 0;
  seeds.push_back(build(small));

  PravexAsset full;
  full.animation_type = 2;
  full.animation_flags = 1;
  full.presence = 0x47;
  // Frames count from 0, so the last key of "root", at 39, sits on the last of the 40 frames.
  full.frame_count = 40;
  full.bones = {{"root", 0, {{{0, {1, 2, 3}}, {39, {4, 5, 6}}}, {}}, {{{0, {0, 0, 0, 1}}}, {}}, {{{0, {1, 1, 1}}}, {}}},
                {"hip", 0xFF, {}, {{{5, {1, 0, 0, 0}}}, {}}, {}}};
  full.modifiers = {{1, 1}, {0, 3}};
  // "step" comes twice, with its later frame first and not grouped by frame order, so a reader
  // meets a repeated name and unsorted frames.
  full.notifications = {{10, "step"}, {4, "step"}, {20, "land"}};
  full.blend_shapes.emplace();
  full.blend_shapes->shapes = {{"smile", {{0, 0.5f, {}}, {30, 1, {}}}, {}}, {"blink", {}, {}}};
  seeds.push_back(build(full));

  PravexAsset wide = full;
  // 70000 is past 65535, so this frame count cannot be held in 16 bits.
  wide.frame_count = 70000;
  // The first two bones stay and 298 default ones follow. The highest index, 299, is past 255, and
  // the modifier below names it so that a wide index is really used.
  wide.bones.resize(300);
  wide.bones[299].name = "last";
  wide.modifiers = {{299, 2}};
  seeds.push_back(build(wide));
  return seeds;
}

// Stroval files from the asset builder: the smallest, one with every section, and wide widths.
Seeds stroval_seeds() {
  using namespace asset_builder;
  Seeds seeds;
  seeds.push_back(build(StrovalAsset{}));

  StrovalAsset full;
  full.bone_flags = 0x07;
  full.mesh_flags = 0x06;
  full.bones = {{"Root Bone", 0, -1, {1, 2, 3}, {0, 0, 0, 1}, {4, 5, 6}, {0, 0, 0, 1}, {1, 1, 1}},
                {"con", 0, 0, {}, {0, 0, 0, 1}, {}, {0, 0, 0, 1}, {2, 2, 2}}};
  StrovalMesh& mesh = full.meshes.emplace_back();
  // The array sizes below follow from these counts: 3 positions with 2 layers take 6 uvs, and with
  // 2 influences 6 weights, where each consecutive pair adds up to 1. There is one material index
  // for each layer.
  mesh.layer_count = 2;
  mesh.maximum_influence = 2;
  mesh.positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
  mesh.uvs = {{0, 0}, {1, 1}, {1, 0}, {0, 1}, {0.5f, 0.5f}, {0.25f, 0.75f}};
  mesh.normals = {{0, 0, 1}, {0, 0, 1}, {0, 0, 1}};
  mesh.colors = {{{255, 0, 0, 255}}, {{0, 255, 0, 255}}, {{0, 0, 255, 255}}};
  mesh.weights = {{0, 0.5f}, {1, 0.5f}, {1, 1}, {0, 0}, {0, 1}, {1, 0}};
  mesh.faces = {{0, 1, 2}};
  mesh.material_indices = {0, -1};
  // Adding a mesh may move the first one in memory, so `mesh` is not used after this.
  StrovalMesh& empty = full.meshes.emplace_back();
  empty.layer_count = 1;
  empty.faces = {{1, 2, 3}};
  full.materials = {{"skin", 0, "skin.png", "skin_n.png", "skin_s.png"}, {"default", 0, "", "", ""}};
  full.blend_shapes.emplace();
  full.blend_shapes->names = {"smile", "blink"};
  // One list for each of the first mesh's 3 vertices: one entry, none, then two with shape 1 ahead
  // of shape 0. The last delta is tiny but not zero.
  full.blend_shapes->deltas = {{{{0, {0, 0, 1}}}, {}, {{1, {1, 0, 0}}, {0, {0, 0, 1e-8f}}}}};
  seeds.push_back(build(full));

  StrovalAsset wide = full;
  wide.bones.resize(300);
  // With 300 positions the new face's index 299 is the last valid one and too large for a byte.
  // The deltas are resized to 300 as well, to keep one list for each position.
  wide.meshes[0].positions.resize(300);
  wide.meshes[0].faces.push_back({299, 0, 150});
  wide.blend_shapes->deltas[0].resize(300);
  seeds.push_back(build(wide));
  return seeds;
}

// Names that reach each rule of the rewriting.
Seeds name_seeds() {
  Seeds seeds;
  // By the rules in sanitize_name.cpp, "Com1.tex" is a device name and becomes "_", while "com10"
  // has a digit too many and stays. "con " turns into "con_" because its space is replaced before
  // devices are looked for. "Default" stays, as only the lower-case word is special.
  for (std::string_view name : {"my bone", "a:b*c", "...", "Com1.tex", "com10", "bone.", "",
                                "default", "Default", "1st", "con ", "LPT9", "aux.", "x\x01\xC2\x85y",
                                "caf\xC3\xA9 \xE2\x80\xA8"}) {
    const auto* first = reinterpret_cast<const std::byte*>(name.data());
    seeds.emplace_back(first, first + name.size());
  }
  return seeds;
}

// Command lines as UTF-16 units: quoting, backslash runs and both forms of the options.
Seeds command_line_seeds() {
  Seeds seeds;
  // In the longest line, the backslash before the quote after "My Dir" escapes it, so the quoted
  // part runs on; the three backslashes after "a" stand for one backslash and a literal quote.
  for (std::u16string_view line :
       {u"ambrel.exe", u"ambrel.exe --skip-pause", u"ambrel.exe --scale 2 walk.pravex",
        u"ambrel.exe walk.pravex --scale 0.5", u"ambrel.exe --scale=1e-2 --skip-pause",
        u"ambrel.exe '--scale=\"3\"' \"--scale='3'\"", u"ambrel.exe --scale --skip-pause",
        u"\"C:\\Program Files\\ambrel.exe\" \"C:\\My Dir\\\" more \"\" a\\\\\\\"b \"c\"\"d\"",
        u"x --scale=-INFINITY y --scale nan"}) {
    const auto* first = reinterpret_cast<const std::byte*>(line.data());
    // size() counts UTF-16 units, so the byte length is twice that.
    seeds.emplace_back(first, first + 2 * line.size());
  }
  return seeds;
}

}  // namespace

int main(int argc, char** argv) {
  // A round-trip target shares the maker of its reader, since both take the same file format.
  const std::map<std::string, std::function<Seeds()>> makers = {
      {"vorn_reader", vorn_seeds},
      {"pravex_reader", pravex_seeds},
      {"stroval_reader", stroval_seeds},
      {"pravex_round_trip", pravex_seeds},
      {"stroval_round_trip", stroval_seeds},
      {"sanitize_name", name_seeds},
      {"command_line", command_line_seeds},
  };
  if (argc != 3) {
    std::fprintf(stderr, "usage: make-seeds TARGET FOLDER\n");
    return 2;
  }
  const auto maker = makers.find(argv[1]);
  if (maker == makers.end()) return 0;  // a target without generated seeds
  std::filesystem::create_directories(argv[2]);
  int index = 0;
  for (const auto& seed : maker->second()) {
    // Binary mode keeps newline bytes from being translated on Windows. Numbering starts at seed-0
    // on every run, so a second run into the same folder overwrites the earlier files.
    std::ofstream out(std::filesystem::path(argv[2]) / ("seed-" + std::to_string(index++)), std::ios::binary);
    out.write(reinterpret_cast<const char*>(seed.data()), static_cast<std::streamsize>(seed.size()));
  }
  return 0;
}
