// Time and memory of stroval::read on a large model built by the asset builder, against a
// user-space copy of the same bytes. The reader checks the whole file but leaves the large
// arrays where they lie: it reads the structure and the blend-shape deltas, and holds little.
//   read-stroval-bench make <file> [megabytes=100]   writes the model
//   read-stroval-bench read <file> [runs=5]          reads it; prints medians and peak memory
// Make and read are separate runs so that the peak memory of a read is its own.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "ambrel/asset_builder.hpp"
#include "ambrel/stroval.hpp"
#include "norvik/io/byte_source.hpp"
#include "norvik/io/pod_vector.hpp"
#include "norvik/platform/resources.hpp"

namespace {

using namespace asset_builder;
using Clock = std::chrono::steady_clock;

constexpr double mb = 1024.0 * 1024.0;

// A deterministic stream of floats in [-1, 1).
struct Numbers {
  std::uint64_t state = 0x9E3779B97F4A7C15u;
  float next() {
    state = state * 6364136223846793005u + 1442695040888963407u;
    return static_cast<float>(static_cast<double>(state >> 40) / double(1u << 23) - 1.0);
  }
};

// Meshes of 150,000 vertices (two UV layers, four weights, normals, colours; four-byte face
// indices) and twice as many faces, about 13 MB each, plus a blend-shape block.
StrovalAsset large_model(double megabytes) {
  constexpr std::uint32_t vertices = 150'000;
  constexpr std::size_t bytes_per_mesh = vertices * (12 + 16 + 12 + 4 + 4 * 5 + 4) + 2 * vertices * 12;
  const auto meshes = static_cast<std::size_t>(std::max(1.0, megabytes * mb / bytes_per_mesh));
  Numbers numbers;
  StrovalAsset m;
  m.bone_flags = 0x03;
  m.mesh_flags = 0x06;
  for (int b = 0; b < 64; ++b) {
    m.bones.push_back({"bone " + std::to_string(b), 0, b - 1, {numbers.next(), numbers.next(), 0}, {0, 0, 0, 1}, {}, {0, 0, 0, 1}, {1, 1, 1}});
  }
  m.blend_shapes.emplace();
  m.blend_shapes->names = {"smile", "blink", "frown", "puff"};
  m.meshes.resize(meshes);
  m.blend_shapes->deltas.resize(meshes);
  for (std::size_t k = 0; k < meshes; ++k) {
    StrovalMesh& mesh = m.meshes[k];
    mesh.layer_count = 2;
    mesh.maximum_influence = 4;
    mesh.positions.resize(vertices);
    mesh.uvs.resize(2 * std::size_t{vertices});
    mesh.normals.resize(vertices);
    mesh.colors.resize(vertices);
    mesh.weights.resize(4 * std::size_t{vertices});
    for (std::uint32_t v = 0; v < vertices; ++v) {
      mesh.positions[v] = {numbers.next(), numbers.next(), numbers.next()};
      mesh.uvs[2 * v] = {numbers.next(), numbers.next()};
      mesh.uvs[2 * v + 1] = {numbers.next(), numbers.next()};
      mesh.normals[v] = {numbers.next(), numbers.next(), numbers.next()};
      mesh.colors[v] = {static_cast<std::uint8_t>(v), 128, 255, 255};
      for (std::uint32_t s = 0; s < 4; ++s) mesh.weights[4 * v + s] = {(v + s) % 64, 0.25f};
    }
    mesh.faces.resize(2 * std::size_t{vertices});
    for (std::uint32_t f = 0; f < 2 * vertices; ++f) {
      mesh.faces[f] = {f / 2, (f / 2 + 1) % vertices, (f / 2 + 2 + f % 2) % vertices};
    }
    mesh.material_indices = {static_cast<std::int32_t>(k % 2), -1};
    auto& deltas = m.blend_shapes->deltas[k];
    deltas.resize(vertices);
    for (std::uint32_t v = 0; v < vertices; v += 10) {
      deltas[v] = {{v % 4, {0.01f, 0.02f, numbers.next() * 0.1f}}};
    }
  }
  m.materials = {{"skin", 0, "skin.png", "skin_n.png", "skin_s.png"}, {"metal", 0, "metal.png", "", ""}};
  return m;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// The baseline: the file's bytes copied into fresh memory of the file's size, in reads of
// `chunk` bytes (1 MB, and 8,192 bytes as the reader's buffer does).
double copy_seconds(const std::filesystem::path& path, std::size_t chunk) {
  const auto start = Clock::now();
  auto source = norvik::io::FileSource::open(path);
  if (!source) std::exit(1);
  norvik::io::PodVector<std::byte> copy;
  copy.resize(static_cast<std::size_t>(source->size()));
  std::size_t done = 0;
  while (done < copy.size()) {
    auto got = source->read_at(done, copy.data() + done, std::min(copy.size() - done, chunk));
    if (!got || *got == 0) break;
    done += *got;
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (done != copy.size()) std::exit(1);
  return seconds;
}

int make(const std::filesystem::path& path, double megabytes) {
  const auto bytes = build(large_model(megabytes));
  if (auto written = write_file(path, bytes); !written) {
    std::fprintf(stderr, "%s\n", norvik::io::describe(written.error()).c_str());
    return 1;
  }
  std::printf("%s: %.1f MB\n", path.string().c_str(), double(bytes.size()) / mb);
  return 0;
}

int read(const std::filesystem::path& path, int runs) {
  std::vector<double> read_times;
  std::uint64_t array_bytes = 0;
  for (int run = 0; run < runs; ++run) {
    const auto start = Clock::now();
    auto source = norvik::io::FileSource::open(path);
    if (!source) {
      std::fprintf(stderr, "%s\n", norvik::io::describe(source.error()).c_str());
      return 1;
    }
    auto model = stroval::read(*source);
    read_times.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    if (!model) {
      std::fprintf(stderr, "%s\n", norvik::io::describe(model.error()).c_str());
      return 1;
    }
    array_bytes = 0;
    for (const auto& mesh : model->meshes) {
      for (const norvik::io::Run& run_of : {mesh.positions, mesh.uvs, mesh.colours, mesh.weights, mesh.faces,
                                            mesh.normals.value_or(norvik::io::Run{})}) {
        array_bytes += run_of.count * run_of.width;
      }
    }
  }
  const double peak = double(norvik::platform::peak_resident_bytes());
  std::vector<double> copy_times;
  std::vector<double> small_copy_times;
  for (int run = 0; run < runs; ++run) {
    copy_times.push_back(copy_seconds(path, std::size_t{1} << 20));
    small_copy_times.push_back(copy_seconds(path, 8192));
  }

  const double file = double(std::filesystem::file_size(path));
  const double read_median = median(read_times);
  const double copy_median = median(copy_times);
  const double small_copy_median = median(small_copy_times);
  std::printf("file            %8.1f MB\n", file / mb);
  std::printf("arrays          %8.1f MB (vertex attributes, weights, faces: described, not read)\n",
              double(array_bytes) / mb);
  std::printf("read   median   %8.3f s  %7.0f MB/s  (%d runs)\n", read_median, file / mb / read_median, runs);
  std::printf("copy   median   %8.3f s  %7.0f MB/s  (1 MB reads)\n", copy_median, file / mb / copy_median);
  std::printf("copy   median   %8.3f s  %7.0f MB/s  (8,192-byte reads)\n", small_copy_median,
              file / mb / small_copy_median);
  std::printf("read / copy     %8.2f  (%.2f against 8,192-byte reads)\n", read_median / copy_median,
              read_median / small_copy_median);
  std::printf("peak resident   %8.1f MB during the reads (%.2f x the file)\n", peak / mb, peak / file);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string_view mode = argc > 2 ? argv[1] : "";
  if (mode == "make") return make(argv[2], argc > 3 ? std::atof(argv[3]) : 100.0);
  if (mode == "read") return read(argv[2], argc > 3 ? std::max(1, std::atoi(argv[3])) : 5);
  std::fprintf(stderr, "usage: read-stroval-bench make <file> [megabytes] | read <file> [runs]\n");
  return 2;
}
