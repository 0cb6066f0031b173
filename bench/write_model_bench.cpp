// The model writer alone: writes the Vorn file of a model whose arrays lie in a source file
// (meshes of 300,000 vertices with normals, one UV layer, four weights and colours, 600,000
// faces each, 300 bones; four meshes make about 100 MB), described by hand as the reader would
// describe them, and compares the time with a user-space copy of the source file to a new file,
// 64 KiB at a time. Reports the median of several runs and the peak resident memory, which does
// not grow with the model: its arrays go from the source to the output in pieces.
//
//   write-model-bench [folder] [runs=5] [meshes=4]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "norvik/io/byte_source.hpp"
#include "norvik/io/file_output.hpp"
#include "norvik/model/model_file_type_vorn.hpp"
#include "norvik/platform/resources.hpp"
#include "norvik/vorn/asset_output.hpp"

using namespace norvik;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::uint32_t vertices = 300'000, faces = 600'000, bones = 300;
constexpr double mb = 1024.0 * 1024.0;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

struct Numbers {
  std::uint32_t seed = 12345;
  std::uint32_t next() {
    seed = seed * 1664525u + 1013904223u;
    return seed;
  }
  float unit() { return static_cast<float>(next() >> 8) / 16777216.0f; }
};

// Appends `count` entries of `size` bytes, each made by `fill(entry)`, to `out` a piece at a
// time, and returns where they lie.
template <class Fill>
io::IoResult<io::Run> write_array(io::BufferedWriter& out, std::uint64_t count, std::uint32_t size,
                                  Fill&& fill) {
  const io::Run run{out.position(), count, size, size};
  std::vector<std::byte> piece;
  for (std::uint64_t done = 0; done < count;) {
    const std::uint64_t now = std::min<std::uint64_t>(count - done, 4096);
    piece.resize(static_cast<std::size_t>(now * size));
    for (std::uint64_t i = 0; i < now; ++i) fill(piece.data() + i * size);
    if (auto status = out.write(piece.data(), piece.size()); !status) return std::unexpected(status.error());
    done += now;
  }
  return run;
}

template <class T>
void put(std::byte* at, const T& value) {
  std::memcpy(at, &value, sizeof value);
}

// Writes the source file and returns the model whose arrays lie in it.
io::IoResult<model::Model> make_source(const std::filesystem::path& path, std::size_t meshes) {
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
  Numbers numbers;
  auto status = io::write_file_replacing(path, [&](io::BufferedWriter& out) -> io::IoStatus {
    for (std::size_t m = 0; m < meshes; ++m) {
      model::Mesh& mesh = result.meshes.emplace_back();
      mesh.vertex_count = vertices;
      mesh.face_count = faces;
      mesh.maximum_influence = 4;
      mesh.material_indices = {0};
      auto vector3 = [&](std::byte* at) {
        put(at, Vector3{numbers.unit(), numbers.unit(), numbers.unit()});
      };
      auto positions = write_array(out, vertices, 12, vector3);
      if (!positions) return std::unexpected(positions.error());
      mesh.positions = *positions;
      auto uvs = write_array(out, vertices, 8, [&](std::byte* at) {
        put(at, Vector2{numbers.unit(), numbers.unit()});
      });
      if (!uvs) return std::unexpected(uvs.error());
      mesh.uvs = {*uvs};
      auto normals = write_array(out, vertices, 12, vector3);
      if (!normals) return std::unexpected(normals.error());
      mesh.normals = *normals;
      auto colours = write_array(out, vertices, 4, [&](std::byte* at) { put(at, numbers.next()); });
      if (!colours) return std::unexpected(colours.error());
      mesh.colours = *colours;
      // A 2-byte bone (300 bones), then the weight's value.
      auto weights = write_array(out, std::uint64_t{vertices} * 4, 6, [&](std::byte* at) {
        put(at, static_cast<std::uint16_t>(numbers.next() % bones));
        put(at + 2, numbers.unit());
      });
      if (!weights) return std::unexpected(weights.error());
      mesh.weight_bones = weights->field(0, 2);
      mesh.weight_values = weights->field(2, 4);
      // 4-byte indices (300,000 vertices).
      auto triangles = write_array(out, faces, 12, [&](std::byte* at) {
        for (int corner = 0; corner < 3; ++corner) put(at + 4 * corner, numbers.next() % vertices);
      });
      if (!triangles) return std::unexpected(triangles.error());
      mesh.faces = *triangles;
    }
    return {};
  });
  if (!status) return std::unexpected(status.error());
  return result;
}

// The floor: the source copied to a new file through user space, 64 KiB at a time.
io::IoStatus copy_through_user_space(const std::filesystem::path& from, const std::filesystem::path& to) {
  auto source = io::FileSource::open(from);
  if (!source) return std::unexpected(source.error());
  return io::status_of(io::write_file_replacing(to, [&](io::BufferedWriter& out) -> io::IoStatus {
    std::vector<std::byte> piece(std::size_t{64} << 10);
    for (std::uint64_t at = 0; at < source->size();) {
      auto got = source->read_at(at, piece.data(), piece.size());
      if (!got) return std::unexpected(got.error());
      if (*got == 0) return std::unexpected(io::invalid_data("the source ended early"));
      if (auto status = out.write(piece.data(), *got); !status) return status;
      at += *got;
    }
    return {};
  }));
}

int fail(const char* what, const io::IoError& error) {
  std::fprintf(stderr, "%s failed: %s\n", what, io::describe(error).c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::filesystem::path folder = argc > 1 ? argv[1] : std::filesystem::temp_directory_path();
  const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  const std::size_t meshes = argc > 3 ? static_cast<std::size_t>(std::max(1, std::atoi(argv[3]))) : 4;
  const std::filesystem::path source = folder / "write-model-bench.stroval";
  const std::filesystem::path output = vorn::output_path(source);
  const std::filesystem::path copy_target = folder / "write-model-bench.copy";

  const auto model = make_source(source, meshes);
  if (!model) return fail("writing the source", model.error());
  const std::uint64_t input = std::filesystem::file_size(source);

  std::vector<double> build_times, total_times, copy_times;
  for (int run = 0; run < runs; ++run) {
    auto start = Clock::now();
    auto tree = model::model_file_type_vorn::build_tree(*model);
    build_times.push_back(seconds_since(start));
    if (!tree) return fail("building the tree", tree.error());
    tree = {};
    std::filesystem::remove(output);
    start = Clock::now();
    auto file = io::FileSource::open(source);
    if (!file) return fail("opening the source", file.error());
    if (auto status = model::model_file_type_vorn::to_vorn(output, *model, *file); !status) {
      return fail("writing", status.error());
    }
    total_times.push_back(seconds_since(start));

    std::filesystem::remove(copy_target);
    start = Clock::now();
    if (auto status = copy_through_user_space(source, copy_target); !status) return fail("copying", status.error());
    copy_times.push_back(seconds_since(start));
  }
  const std::uint64_t output_size = std::filesystem::file_size(output);
  const std::uint64_t peak = platform::peak_resident_bytes();
  std::filesystem::remove(source);
  std::filesystem::remove(output);
  std::filesystem::remove(copy_target);

  const double total = median(total_times), copy = median(copy_times);
  std::printf("source file       %.1f MB (%zu meshes; arrays only)\n", static_cast<double>(input) / mb, meshes);
  std::printf("vorn file         %.1f MB\n", static_cast<double>(output_size) / mb);
  std::printf("build tree        %.3f s (median of %d)\n", median(build_times), runs);
  std::printf("build and write   %.3f s (median of %d), %.0f MB/s of output\n", total, runs,
              static_cast<double>(output_size) / mb / total);
  std::printf("user-space copy   %.3f s (the source to a new file, 64 KiB at a time)\n", copy);
  std::printf("ratio             %.2f x the copy\n", total / copy);
  std::printf("peak resident     %.1f MB (of the whole program; it does not grow with the model)\n",
              static_cast<double>(peak) / mb);
  return 0;
}
