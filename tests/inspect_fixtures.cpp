// Writes the files that ambrel-inspect's end-to-end test reads, each with the known contents its
// unit tests use too:  ambrel-inspect-fixtures FOLDER
//   cut.stroval    a model cut one byte into its second face
//   shape.stroval  a model whose blend-shape delta names a shape that is not there
//   name.pravex    an animation whose second bone name is not UTF-8
//   index.pravex   an animation whose second modifier names a bone that is not there
//   tree.vorn      a small Vorn file with every property type
//   textured.stroval  a model whose material names three texture files
//   odd.stroval    a model with missing parents and materials, a NaN position, an empty mesh
//   busy.pravex    an animation with every kind of curve, a long notification, a modifier
//   paths.stroval  a model whose texture names are never looked up (absolute, climbing, too long)
// or one large file for measuring memory and time (fixtures.hpp says more of each):
//   ambrel-inspect-fixtures --empty-properties COUNT FILE
//                  a Vorn file whose root holds COUNT empty properties (8 bytes each)
//   ambrel-inspect-fixtures --byte-faces COUNT FILE
//                  a Vorn model of COUNT one-byte face indices
//   ambrel-inspect-fixtures --layered-faces COUNT FILE
//                  a Stroval model of COUNT faces, each over half the picture
//   ambrel-inspect-fixtures --long-texture-name COUNT FILE
//                  a Stroval model whose texture name is "./" COUNT times
// or a model whose texture names are given, one per line of a text file:
//   ambrel-inspect-fixtures --textures NAMES FILE
//                  a model with one material per line of NAMES, naming it as its albedo
#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "fixtures.hpp"

int main(int argc, char** argv) {
  namespace fixtures = ambrel::inspect::fixtures;
  // The large files, each made from a count.
  const std::pair<const char*, std::vector<std::byte> (*)(std::uint32_t)> large[] = {
      {"--empty-properties", fixtures::empty_properties},
      {"--byte-faces", fixtures::byte_faces},
      {"--layered-faces", [](std::uint32_t n) { return asset_builder::build(fixtures::layered_faces(n)); }},
      {"--long-texture-name", [](std::uint32_t n) { return asset_builder::build(fixtures::long_texture_name(n)); }},
  };
  for (const auto& [option, make] : large) {
    if (argc != 4 || std::strcmp(argv[1], option) != 0) continue;
    std::uint32_t count = 0;
    const char* end = argv[2] + std::strlen(argv[2]);
    if (std::from_chars(argv[2], end, count).ptr != end || count > 500'000'000) {
      std::fputs("COUNT: a number up to 500000000\n", stderr);
      return 2;
    }
    if (!asset_builder::write_file(argv[3], make(count))) {
      std::fprintf(stderr, "cannot write %s\n", argv[3]);
      return 1;
    }
    return 0;
  }
  if (argc == 4 && std::strcmp(argv[1], "--textures") == 0) {
    std::ifstream in(argv[2], std::ios::binary);
    std::vector<std::string> names;
    for (std::string line; std::getline(in, line);) names.push_back(std::move(line));
    if (!in.eof()) {
      std::fprintf(stderr, "cannot read %s\n", argv[2]);
      return 1;
    }
    if (!asset_builder::write_file(argv[3], asset_builder::build(fixtures::textured_by(names)))) {
      std::fprintf(stderr, "cannot write %s\n", argv[3]);
      return 1;
    }
    return 0;
  }
  if (argc != 2) {
    std::fputs("usage: ambrel-inspect-fixtures FOLDER\n"
               "       ambrel-inspect-fixtures --empty-properties|--byte-faces|--layered-faces|"
               "--long-texture-name COUNT FILE\n"
               "       ambrel-inspect-fixtures --textures NAMES FILE\n", stderr);
    return 2;
  }
  const std::filesystem::path folder = argv[1];
  const std::pair<const char*, std::vector<std::byte>> files[] = {
      {"cut.stroval", asset_builder::build(fixtures::cut_mesh())},
      {"shape.stroval", asset_builder::build(fixtures::unknown_shape())},
      {"name.pravex", asset_builder::build(fixtures::bad_name())},
      {"index.pravex", asset_builder::build(fixtures::bad_index())},
      {"tree.vorn", fixtures::small_vorn()},
      {"textured.stroval", asset_builder::build(fixtures::textured())},
      {"odd.stroval", asset_builder::build(fixtures::odd_model())},
      {"busy.pravex", asset_builder::build(fixtures::busy_animation())},
      {"paths.stroval", asset_builder::build(fixtures::far_textures())},
  };
  for (const auto& [name, bytes] : files) {
    if (!asset_builder::write_file(folder / name, bytes)) {
      std::fprintf(stderr, "cannot write %s\n", (folder / name).string().c_str());
      return 1;
    }
  }
  return 0;
}
