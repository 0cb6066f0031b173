// The picture of a large model: a torus of 1,000 x 1,000 vertices (2,000,000 triangles, vertex
// colours) drawn at 1024x768, and the PNG encoded; medians of several runs, in elapsed time and
// in processor time (which a machine shared with other work does not inflate).
//
//   picture-bench draw [RUNS]        times drawing and encoding in memory
//   picture-bench make FILE.stroval  writes the same torus as a Stroval model (for timing
//                                    ambrel-inspect --preview on it)
//   picture-bench layers FACES FILE.stroval
//                                    writes the worst model known for a picture's time (the
//                                    inspector's fixture): FACES faces, each over half the
//                                    picture, every pixel of each passing the depth test
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "ambrel/asset_builder.hpp"
#include "fixtures.hpp"
#include "picture.hpp"

namespace {

// A vertex's index is ring * segments + segment, so these two sizes fix the layout of the arrays.
// Their product, 1,000,000, must fit in 32 bits. The label "1M vertices, 2M faces" printed by main
// is fixed text and has to be changed along with them.
constexpr std::uint32_t rings = 1000, segments = 1000;

struct Torus {
  std::vector<ambrel::picture::Vec3> positions;
  std::vector<std::array<std::uint32_t, 3>> triangles;
  std::vector<std::uint32_t> colours;
};

// Each step adds one position, one colour and two triangles, so positions and colours stay
// parallel and a triangle may name vertices that are pushed later. The modulo closes the surface
// in both directions: for r = 999, s = 999 the corners are a = 999999, b = 999, c = 0 and d =
// 999000.
Torus torus() {
  Torus t;
  const double tau = 6.283185307179586;
  for (std::uint32_t r = 0; r < rings; ++r) {
    for (std::uint32_t s = 0; s < segments; ++s) {
      const double u = tau * r / rings, v = tau * s / segments;
      const double radius = 1.0 + 0.35 * std::cos(v);
      t.positions.push_back({static_cast<float>(radius * std::cos(u)),
                             static_cast<float>(0.35 * std::sin(v)),
                             static_cast<float>(radius * std::sin(u))});
      // Red sits in the lowest byte and alpha in the highest, the order in which main takes the
      // colour apart for the Stroval model. With r = 500 and s = 250, red is 127 and green 63,
      // giving 0xFF803F7F.
      t.colours.push_back(0xFF000000u | (r * 255 / rings) | (s * 255 / segments) << 8 |
                          0x80u << 16);
      const std::uint32_t a = r * segments + s, b = ((r + 1) % rings) * segments + s;
      const std::uint32_t c = ((r + 1) % rings) * segments + (s + 1) % segments,
                          d = r * segments + (s + 1) % segments;
      // The quad a, d, c, b is cut along a-c. Both halves run the same way round, so their normals
      // by the right-hand rule point out of the tube; swapping two corners in one of them would
      // turn it inside out.
      t.triangles.push_back({a, d, c});
      t.triangles.push_back({a, c, b});
    }
  }
  return t;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double cpu_seconds_since(std::clock_t start) {
  return static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC;
}

// Takes a copy, so sorting leaves the caller's list in run order. The list must not be empty; with
// an even count the upper of the two middle values is returned, such as the third of four.
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "make" && argc == 3) {
    Torus t = torus();
    asset_builder::StrovalAsset asset;
    asset.mesh_flags = 0x04;  // colours
    auto& mesh = asset.meshes.emplace_back();
    for (const auto& p : t.positions) mesh.positions.push_back({p.x, p.y, p.z});
    for (const std::uint32_t c : t.colours)
      mesh.colors.push_back({static_cast<std::uint8_t>(c), static_cast<std::uint8_t>(c >> 8),
                             static_cast<std::uint8_t>(c >> 16),
                             static_cast<std::uint8_t>(c >> 24)});
    mesh.faces = std::move(t.triangles);
    if (!asset_builder::write_file(argv[2], asset_builder::build(asset))) {
      std::fprintf(stderr, "cannot write %s\n", argv[2]);
      return 1;
    }
    return 0;
  }
  if (mode == "layers" && argc == 4) {
    const auto faces = static_cast<std::uint32_t>(std::clamp(std::atol(argv[2]), 1L, 20000L));
    if (!asset_builder::write_file(argv[3], asset_builder::build(ambrel::inspect::fixtures::layered_faces(faces)))) {
      std::fprintf(stderr, "cannot write %s\n", argv[3]);
      return 1;
    }
    return 0;
  }
  if (mode != "draw") {
    std::fputs("usage: picture-bench draw [RUNS] | picture-bench make FILE.stroval\n"
               "       picture-bench layers FACES FILE.stroval\n", stderr);
    return 2;
  }
  const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  ambrel::picture::Model model;
  model.title = "torus";
  Torus t = torus();
  model.meshes.push_back({std::move(t.positions), std::move(t.triangles), std::move(t.colours)});
  std::vector<double> draw, encode, draw_cpu, encode_cpu;
  std::size_t png_bytes = 0;
  std::uint64_t pixel_tests = 0;
  for (int run = 0; run < runs; ++run) {
    auto start = std::chrono::steady_clock::now();
    std::clock_t cpu = std::clock();
    const auto picture = ambrel::picture::draw_model(model, {1024, 768});
    draw.push_back(seconds_since(start));
    draw_cpu.push_back(cpu_seconds_since(cpu));
    start = std::chrono::steady_clock::now();
    cpu = std::clock();
    pixel_tests = picture->pixel_tests;
    png_bytes = ambrel::picture::encode_png(picture->image).size();
    encode.push_back(seconds_since(start));
    encode_cpu.push_back(cpu_seconds_since(cpu));
  }
  std::printf("%-34s %8.3f s (processor %.3f s)\n", "draw 1M vertices, 2M faces", median(draw),
              median(draw_cpu));
  std::printf("%-34s %8llu of the %llu allowed\n", "pixel tests",
              static_cast<unsigned long long>(pixel_tests),
              static_cast<unsigned long long>(ambrel::picture::DrawLimits{}.pixel_tests));
  std::printf("%-34s %8.3f s (processor %.3f s), %zu bytes\n", "encode 1024x768 PNG",
              median(encode), median(encode_cpu), png_bytes);
  return 0;
}
