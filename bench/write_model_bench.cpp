// Writes the Vorn file of a model of about 100 MB built in memory (four meshes of 300,000
// vertices with normals, one UV layer, four weights and colours, 600,000 faces each, 300
// bones) and compares the time with a user-space copy of the same number of bytes into a file.
// Reports the median of several runs and the peak resident memory against input + output.
//
//   write-model-bench [output folder] [runs]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "norvik/io/file_output.hpp"
#include "norvik/io/pod_vector.hpp"
#include "norvik/model/model_file_type_vorn.hpp"
#include "norvik/platform/resources.hpp"
#include "norvik/vorn/asset_output.hpp"

using namespace norvik;
using Clock = std::chrono::steady_clock;

namespace {

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

model::Model make_model() {
  constexpr std::size_t meshes = 4, faces = 600'000, bones = 300;
  constexpr std::uint32_t vertices = 300'000;
  model::Model result;
  result.skeleton.bones.resize(bones);
  for (std::size_t b = 0; b < bones; ++b) {
    result.skeleton.bones[b].name = "bone_" + std::to_string(b);
    result.skeleton.bones[b].parent = static_cast<std::int32_t>(b) - 1;
    result.skeleton.bones[b].local_position = Vector3{0, 1, 0};
    result.skeleton.bones[b].local_rotation = Quaternion{0, 0, 0, 1};
  }
  result.materials.push_back({"body", {{"body_d.png", model::TextureUsage::Albedo},
                                       {"body_n.png", model::TextureUsage::Normal}}});
  std::uint32_t seed = 12345;
  auto next = [&seed] {
    seed = seed * 1664525u + 1013904223u;
    return seed;
  };
  auto unit = [&next] { return static_cast<float>(next() >> 8) / 16777216.0f; };
  for (std::size_t m = 0; m < meshes; ++m) {
    model::Mesh& mesh = result.meshes.emplace_back();
    mesh.vertices = model::VertexBuffer(1, 4, true);
    mesh.vertices.create_vertices(vertices);
    for (std::size_t v = 0; v < vertices; ++v) {
      mesh.vertices.set_position(v, {unit(), unit(), unit()});
      mesh.vertices.set_normal(v, {unit(), unit(), unit()});
      mesh.vertices.set_uv(v, 0, {unit(), unit()});
      for (std::size_t s = 0; s < 4; ++s) {
        mesh.vertices.set_weight(v, s, static_cast<std::uint16_t>(next() % bones), unit());
      }
      const std::uint32_t color = next();
      mesh.vertices.set_color(v, {static_cast<std::uint8_t>(color), static_cast<std::uint8_t>(color >> 8),
                                  static_cast<std::uint8_t>(color >> 16), static_cast<std::uint8_t>(color >> 24)});
    }
    mesh.faces.reserve(faces);
    for (std::size_t f = 0; f < faces; ++f) {
      mesh.faces.push({next() % vertices, next() % vertices, next() % vertices});
    }
    mesh.material_indices = {0};
  }
  return result;
}

std::uint64_t model_bytes(const model::Model& model) {
  std::uint64_t bytes = 0;
  for (const model::Mesh& mesh : model.meshes) {
    bytes += mesh.vertices.data().size() + mesh.faces.len() * sizeof(model::Face);
  }
  return bytes;
}

}  // namespace

int main(int argc, char** argv) {
  const std::filesystem::path folder = argc > 1 ? argv[1] : std::filesystem::temp_directory_path();
  const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  const std::filesystem::path source = folder / "write-model-bench.stroval";
  const std::filesystem::path output = vorn::output_path(source);
  const std::filesystem::path copy_target = folder / "write-model-bench.copy";

  const model::Model model = make_model();
  const std::uint64_t input = model_bytes(model);
  const double mb = 1024.0 * 1024.0;

  std::vector<double> build_times, total_times, copy_times;
  for (int run = 0; run < runs; ++run) {
    auto start = Clock::now();
    auto tree = model::model_file_type_vorn::build_tree(model);
    build_times.push_back(seconds_since(start));
    if (!tree) return 1;
    tree = {};
    start = Clock::now();
    if (auto status = model::model_file_type_vorn::to_vorn(source, model); !status) {
      std::fprintf(stderr, "write failed: %s\n", io::describe(status.error()).c_str());
      return 1;
    }
    total_times.push_back(seconds_since(start));
  }
  const std::uint64_t output_size = std::filesystem::file_size(output);
  const std::uint64_t peak = platform::peak_resident_bytes();

  // The floor: the same number of bytes copied in user space into a fresh buffer and written.
  for (int run = 0; run < runs; ++run) {
    const auto start = Clock::now();
    io::PodVector<std::byte> buffer;
    std::byte* bytes = buffer.append_uninitialized(output_size);
    std::uint64_t filled = 0;
    while (filled < output_size) {
      for (const model::Mesh& mesh : model.meshes) {
        const auto& data = mesh.vertices.data();
        const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(data.size(), output_size - filled));
        std::memcpy(bytes + filled, data.data(), take);
        filled += take;
      }
    }
    auto status = io::write_file_replacing(copy_target, [&](io::BufferedWriter& out) {
      return out.write(buffer.data(), buffer.size());
    });
    if (!status) return 1;
    copy_times.push_back(seconds_since(start));
  }
  std::filesystem::remove(output);
  std::filesystem::remove(copy_target);

  const double total = median(total_times), copy = median(copy_times);
  const double limit = 1.25 * static_cast<double>(input + output_size) + 32 * mb;
  std::printf("model in memory   %.1f MB (vertex records and faces)\n", static_cast<double>(input) / mb);
  std::printf("vorn file         %.1f MB\n", static_cast<double>(output_size) / mb);
  std::printf("build tree        %.3f s (median of %d)\n", median(build_times), runs);
  std::printf("build and write   %.3f s (median of %d), %.0f MB/s of output\n", total, runs,
              static_cast<double>(output_size) / mb / total);
  std::printf("user-space copy   %.3f s (same bytes into a fresh buffer, then written)\n", copy);
  std::printf("ratio             %.2f x the copy\n", total / copy);
  std::printf("peak resident     %.1f MB (limit 1.25 x (in + out) + 32 MB = %.1f MB)\n",
              static_cast<double>(peak) / mb, limit / mb);
  return 0;
}
