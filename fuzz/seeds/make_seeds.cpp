// Writes seed inputs for a fuzz target into a folder: make-seeds TARGET FOLDER.
// Every seed is made by our own code.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "norvik/io/buffered_writer.hpp"
#include "norvik/vorn/vorn_node.hpp"

namespace {

using namespace norvik;
using Seeds = std::vector<std::vector<std::byte>>;

std::vector<std::byte> encode(const vorn::VornFile& file) {
  io::MemorySink sink;
  io::BufferedWriter out(sink);
  if (!file.encode(out) || !out.flush()) return {};
  return sink.bytes;
}

Seeds vorn_seeds() {
  Seeds seeds;
  vorn::VornFile empty;
  empty.push(vorn::VornNode::root());
  seeds.push_back(encode(empty));

  vorn::VornNode root = vorn::VornNode::root();
  vorn::VornNode& node = root.add_node(vorn::VornNodeId::Mesh);
  node.create_property(vorn::VornPropertyType::Byte, "b").push(std::uint8_t{7});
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

}  // namespace

int main(int argc, char** argv) {
  const std::map<std::string, std::function<Seeds()>> makers = {
      {"vorn_reader", vorn_seeds},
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
    std::ofstream out(std::filesystem::path(argv[2]) / ("seed-" + std::to_string(index++)), std::ios::binary);
    out.write(reinterpret_cast<const char*>(seed.data()), static_cast<std::streamsize>(seed.size()));
  }
  return 0;
}
