// Builds a Vorn tree with 10 million floats and 1 million "3v" values, writes it, and reports
// the time of each step, the throughput and the peak resident memory against the encoded size.
#include <chrono>
#include <cstdio>
#include <filesystem>

#include "norvik/platform/resources.hpp"
#include "norvik/vorn/vorn_node.hpp"

using namespace norvik;
using Clock = std::chrono::steady_clock;

static double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

int main(int argc, char** argv) {
  const std::filesystem::path out = argc > 1 ? argv[1] : "vorn-write-bench.vorn";
  const std::uint64_t rss_before = platform::peak_resident_bytes();

  // The build time covers filling the tree and moving it into the file object, but no disk output.
  auto start = Clock::now();
  vorn::VornFile file;
  {
    // The references below point into this tree, so root is moved into the file only after the
    // last push through them.
    vorn::VornNode root = vorn::VornNode::root();
    vorn::VornNode& mesh = root.add_node(vorn::VornNodeId::Mesh);
    auto& floats = mesh.create_property(vorn::VornPropertyType::Float, "wv");
    // Floats hold whole numbers exactly up to 16,777,216, so each i converts without rounding and
    // the last value is 4,999,999.5.
    for (std::uint32_t i = 0; i < 10'000'000; ++i) floats.push(static_cast<float>(i) * 0.5f);
    auto& vectors = mesh.create_property(vorn::VornPropertyType::Vector3, "vp");
    for (std::uint32_t i = 0; i < 1'000'000; ++i) {
      const float f = static_cast<float>(i);
      vectors.push(Vector3{f, f + 1, f + 2});
    }
    file.push(std::move(root));
  }
  const double build_time = seconds_since(start);

  start = Clock::now();
  auto status = file.write(out);
  // Taken before the status is looked at, so that reporting an error is not timed.
  const double write_time = seconds_since(start);
  if (!status) {
    std::fprintf(stderr, "write failed: %s\n", io::describe(status.error()).c_str());
    return 1;
  }
  // The size is known only after writing, and serves as the measure for both rates: 50 MB built in
  // 0.5 s prints as 100 MB/s.
  const double size = static_cast<double>(std::filesystem::file_size(out));
  const double peak = static_cast<double>(platform::peak_resident_bytes());
  const double mb = 1024.0 * 1024.0;
  std::printf("encoded size      %.1f MB\n", size / mb);
  std::printf("build tree        %.3f s (%.0f MB/s)\n", build_time, size / mb / build_time);
  std::printf("write file        %.3f s (%.0f MB/s)\n", write_time, size / mb / write_time);
  std::printf("peak resident     %.1f MB (%.1f MB before building)\n", peak / mb,
              static_cast<double>(rss_before) / mb);
  // The peak includes what the program held before building; 75 MB for a 50 MB file prints 1.500.
  std::printf("peak / encoded    %.3f\n", peak / size);
  // This also deletes a path given on the command line, so it must not name a file worth keeping.
  std::filesystem::remove(out);
  return 0;
}
