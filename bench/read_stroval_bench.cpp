// Time and memory of stroval::read on a large model (bench-inputs writes one: large.stroval),
// against a user-space copy of the same bytes. The reader checks the whole file but leaves the
// large arrays where they lie: it reads the structure and the blend-shape deltas, and holds
// little. Prints medians and the peak resident memory of the reads.
//   read-stroval-bench FILE [runs=5]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "ambrel/stroval.hpp"
#include "norvik/io/byte_source.hpp"
#include "norvik/io/pod_vector.hpp"
#include "norvik/platform/resources.hpp"

namespace {

using Clock = std::chrono::steady_clock;

constexpr double mb = 1024.0 * 1024.0;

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
      for (const norvik::io::Run& run_of : {mesh.positions, mesh.weight_bones, mesh.weight_values, mesh.faces,
                                            mesh.normals.value_or(norvik::io::Run{}),
                                            mesh.colours.value_or(norvik::io::Run{})}) {
        array_bytes += run_of.count * run_of.width;
      }
      for (const norvik::io::Run& layer : mesh.uvs) array_bytes += layer.count * layer.width;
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
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: read-stroval-bench FILE [runs]\n");
    return 2;
  }
  return read(argv[1], argc > 2 ? std::max(1, std::atoi(argv[2])) : 5);
}
