// Peak memory of reading an input made of the smallest entries its format allows, as a multiple
// of the input's size: what a hostile file can make the converter spend.
//   hostile-memory-bench CASE [megabytes=16]
// One case per run, so that each peak is its own. The "-tree" cases also build the Vorn tree
// and encode it in memory, as a conversion does.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "ambrel/asset_builder.hpp"
#include "ambrel/pravex.hpp"
#include "ambrel/stroval.hpp"
#include "norvik/vorn/vorn_encode.hpp"
#include "norvik/animation/animation_file_type_vorn.hpp"
#include "norvik/io/buffered_writer.hpp"
#include "norvik/io/byte_source.hpp"
#include "norvik/model/model_file_type_vorn.hpp"
#include "norvik/platform/resources.hpp"

namespace {

using namespace asset_builder;
using Bytes = std::vector<std::byte>;

constexpr double mb = 1024.0 * 1024.0;

void append(Bytes& bytes, std::size_t count, std::initializer_list<std::uint8_t> pattern) {
  for (std::size_t i = 0; i < count; ++i) {
    for (std::uint8_t b : pattern) bytes.push_back(std::byte{b});
  }
}

std::uint32_t count_of(std::size_t n) { return static_cast<std::uint32_t>(n); }

// Each maker returns about `size` bytes.
const std::map<std::string, std::function<Bytes(std::size_t)>> cases = {
    // A bone count claiming every byte: the names are all empty, and the file ends before the
    // first bone's key blocks.
    {"pravex-bone-names", [](std::size_t size) {
       PravexAsset a;
       a.presence = 0;
       a.declared_bone_count = count_of(size);
       a.damage.trailing.resize(size);
       return build(a);
     }},
    {"pravex-blend-names", [](std::size_t size) {
       PravexAsset a;
       a.presence = 0;
       a.blend_shapes.emplace().declared_name_count = size;
       a.damage.trailing.resize(size);
       return build(a);
     }},
    // Notifications of one empty name at frame 0: two bytes each.
    {"pravex-notifications", [](std::size_t size) {
       PravexAsset a;
       a.presence = 0x40;
       a.declared_notification_count = count_of(size / 2);
       a.damage.trailing.resize(size / 2 * 2);
       return build(a);
     }},
    // Notifications of distinct three-letter names: five bytes each, a curve per name.
    {"pravex-distinct-notifications-tree", [](std::size_t size) {
       PravexAsset a;
       a.presence = 0x40;
       Bytes names;
       std::uint32_t count = 0;
       for (std::uint8_t x = 0x21; x < 0x7F && names.size() + 5 <= size; ++x) {
         for (std::uint8_t y = 0x21; y < 0x7F && names.size() + 5 <= size; ++y) {
           for (std::uint8_t z = 0x21; z < 0x7F && names.size() + 5 <= size; ++z, ++count) {
             append(names, 1, {0, x, y, z, 0});
           }
         }
       }
       a.declared_notification_count = count;
       Bytes bytes = build(a);
       bytes.insert(bytes.end(), names.begin(), names.end());
       return bytes;
     }},
    {"stroval-bone-names", [](std::size_t size) {
       StrovalAsset m;
       m.declared_bone_count = count_of(size);
       m.damage.trailing.resize(size);
       return build(m);
     }},
    {"stroval-blend-names", [](std::size_t size) {
       StrovalAsset m;
       m.blend_shapes.emplace().declared_name_count = size;
       m.damage.trailing.resize(size);
       return build(m);
     }},
    // Bones of one rotation key each (20 bytes a bone), read and converted.
    {"pravex-curves-tree", [](std::size_t size) {
       PravexAsset a;
       a.presence = 0x02;
       const std::size_t bones = size / 20;
       a.declared_bone_count = count_of(bones);
       Bytes bytes = build(a);
       append(bytes, bones, {0});
       append(bytes, bones, {0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x80, 0x3F});
       return bytes;
     }},
    // Bones with an empty name, a flag byte and a parent (6 bytes a bone), read and converted.
    {"stroval-bones-tree", [](std::size_t size) {
       StrovalAsset m;
       const std::size_t bones = size / 6;
       m.declared_bone_count = count_of(bones);
       Bytes bytes = build(m);
       append(bytes, bones, {0});
       append(bytes, bones, {0, 0xFF, 0xFF, 0xFF, 0xFF});
       return bytes;
     }},
    // Meshes without vertices, faces or layers (11 bytes a mesh), read and converted.
    {"stroval-meshes-tree", [](std::size_t size) {
       StrovalAsset m;
       const std::size_t meshes = size / 11;
       m.declared_mesh_count = count_of(meshes);
       Bytes bytes = build(m);
       append(bytes, meshes * 11, {0});
       return bytes;
     }},
    // Materials with four empty names (5 bytes a material), read and converted.
    {"stroval-materials-tree", [](std::size_t size) {
       StrovalAsset m;
       const std::size_t materials = size / 5;
       m.declared_material_count = count_of(materials);
       Bytes bytes = build(m);
       append(bytes, materials * 5, {0});
       return bytes;
     }},
    // One bone whose name takes the whole input, and 255 modifiers naming it: each override node
    // carries the name, so the output is 255 times the input.
    {"pravex-repeated-name-tree", [](std::size_t size) {
       PravexAsset a;
       a.presence = 0;
       PravexBone bone;
       bone.name = std::string(size, 'b');
       a.bones.push_back(bone);
       a.modifiers.assign(255, {0, 1});
       return build(a);
     }},
    // One-vertex meshes (43 bytes each with their delta) all moved by one blend shape of a
    // 64 KiB name: a blend-shape node per mesh, each carrying the name.
    {"stroval-repeated-name-tree", [](std::size_t size) {
       StrovalAsset m;
       StrovalBlendBlock block;
       block.names = {std::string(std::size_t{64} << 10, 's')};
       const std::size_t meshes = size > (std::size_t{64} << 10) ? (size - (std::size_t{64} << 10)) / 43 : 1;
       for (std::size_t i = 0; i < meshes; ++i) {
         StrovalMesh mesh;
         mesh.positions = {{1.0f, 2.0f, 3.0f}};
         m.meshes.push_back(mesh);
         block.deltas.push_back({{{0, {0.5f, 0.0f, 0.0f}}}});
       }
       m.blend_shapes = std::move(block);
       return build(m);
     }},
};

// Takes every byte and keeps none: the output's size, without the output's memory.
class DiscardingSink final : public norvik::io::ByteSink {
 public:
  norvik::io::IoResult<std::size_t> write_at(std::uint64_t, const void*, std::size_t size) override {
    return size;
  }
};

// The size of what `encode` writes, or 0 when it fails.
std::uint64_t encoded_size(const std::function<norvik::io::IoStatus(norvik::io::BufferedWriter&)>& encode) {
  DiscardingSink sink;
  norvik::io::BufferedWriter out(sink);
  if (!encode(out) || !out.flush()) return 0;
  return out.position();
}

}  // namespace

int main(int argc, char** argv) {
  const auto found = argc >= 2 ? cases.find(argv[1]) : cases.end();
  if (found == cases.end()) {
    std::fprintf(stderr, "usage: hostile-memory-bench CASE [megabytes=16]; cases:");
    for (const auto& [name, make] : cases) std::fprintf(stderr, " %s", name.c_str());
    std::fprintf(stderr, "\n");
    return 2;
  }
  const double megabytes = argc >= 3 ? std::atof(argv[2]) : 16.0;
  const Bytes input = found->second(static_cast<std::size_t>(megabytes * mb));
  const bool pravex = found->first.starts_with("pravex");
  const bool tree = found->first.ends_with("-tree");

  const std::uint64_t peak_before = norvik::platform::peak_resident_bytes();
  const auto start = std::chrono::steady_clock::now();
  norvik::io::MemorySource source(input.data(), input.size());
  std::string outcome;
  std::uint64_t output = 0;
  if (pravex) {
    auto animation = pravex::read(source);
    outcome = animation ? "read" : norvik::io::describe(animation.error());
    if (animation && tree) {
      const auto file = norvik::animation::animation_file_type_vorn::build_tree(*animation);
      output = encoded_size([&](norvik::io::BufferedWriter& out) { return norvik::vorn::encode(file, out, &source); });
    }
  } else {
    auto model = stroval::read(source);
    outcome = model ? "read" : norvik::io::describe(model.error());
    if (model && tree) {
      auto file = norvik::model::model_file_type_vorn::build_tree(*model);
      if (file) {
        output = encoded_size([&](norvik::io::BufferedWriter& out) {
          return norvik::model::model_file_type_vorn::encode(*file, *model, source, out);
        });
      }
    }
  }
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  const std::uint64_t peak_after = norvik::platform::peak_resident_bytes();
  const double growth = static_cast<double>(peak_after - peak_before);
  std::printf("%s: input %.1f MB (%s)%s, %.3f s, peak memory +%.1f MB = %.1f x the input\n",
              found->first.c_str(), static_cast<double>(input.size()) / mb, outcome.c_str(),
              tree ? (", Vorn output " + std::to_string(output / 1024 / 1024) + " MB").c_str() : "",
              elapsed.count(),
              growth / mb, growth / static_cast<double>(input.size()));
  return 0;
}
