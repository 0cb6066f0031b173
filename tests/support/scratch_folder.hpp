#pragma once
// A test's own folder below the system's temporary folder, removed with everything in it when the
// test ends. Its name carries random digits, so that test programs running at the same time
// (ctest -j, several checkouts on one machine) never share one.
#include <filesystem>
#include <random>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace ambrel::testing {

struct ScratchFolder {
  std::filesystem::path path;

  explicit ScratchFolder(std::string_view what = "test") {
    std::random_device random;
    path = std::filesystem::temp_directory_path() /
           ("ambrel-" + std::string(what) + "-" + std::to_string(random()) + std::to_string(random()));
    std::filesystem::create_directories(path);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  ~ScratchFolder() {
    std::error_code ignored;
    // A test may have taken the folder's write permission away.
    std::filesystem::permissions(path, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(path, ignored);
  }

  std::filesystem::path operator/(const std::filesystem::path& name) const { return path / name; }

  // The names in the folder, in the order the system lists them.
  std::vector<std::string> names() const {
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator(path)) {
      found.push_back(entry.path().filename().string());
    }
    return found;
  }
};

}  // namespace ambrel::testing
