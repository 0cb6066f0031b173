#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "norvik/platform/folders.hpp"
#include "norvik/platform/process.hpp"

namespace norvik::platform {
namespace {

namespace fs = std::filesystem;

class TempFolder {
 public:
  TempFolder() {
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    path_ = fs::temp_directory_path() / (std::string("norvik-platform-") + test->name() + "-" +
                                         std::to_string(std::rand()));
    fs::remove_all(path_);
    fs::create_directories(path_);
  }
  ~TempFolder() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

void touch(const fs::path& path, const std::string& content = "x") {
  std::ofstream(path, std::ios::binary) << content;
}

std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Sets or unsets an environment variable for the life of the object.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) ::setenv(name, value->c_str(), 1);
    else ::unsetenv(name);
  }
  ~ScopedEnv() {
    if (old_) ::setenv(name_, old_->c_str(), 1);
    else ::unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(ListDirectory, OneLevelWithHiddenEntriesWithoutDotEntries) {
  TempFolder folder;
  touch(folder.path() / "walk.pravex");
  touch(folder.path() / ".hidden");
  fs::create_directory(folder.path() / "more");
  touch(folder.path() / "more" / "deep.pravex");

  auto listing = list_directory(folder.path());
  ASSERT_TRUE(listing.has_value());
  EXPECT_TRUE(listing->complete);
  std::vector<std::string> names;
  for (const auto& name : listing->names) names.push_back(name.string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{".hidden", "more", "walk.pravex"}));
}

TEST(ListDirectory, FailsToStartOnMissingFolderOrFile) {
  TempFolder folder;
  touch(folder.path() / "file.txt");
  EXPECT_FALSE(list_directory(folder.path() / "missing").has_value());
  auto on_file = list_directory(folder.path() / "file.txt");
  ASSERT_FALSE(on_file.has_value());
  EXPECT_FALSE(on_file.error().message.empty());
}

TEST(IsFolder, FollowsLinksAndTreatsTheUnreadableAsNoFolder) {
  TempFolder folder;
  fs::create_directory(folder.path() / "dir");
  touch(folder.path() / "file");
  fs::create_directory_symlink(folder.path() / "dir", folder.path() / "link-to-dir");
  fs::create_symlink(folder.path() / "file", folder.path() / "link-to-file");
  fs::create_symlink(folder.path() / "gone", folder.path() / "dangling");

  const struct {
    const char* name;
    bool folder;
  } cases[] = {{"dir", true},          {"file", false},     {"link-to-dir", true},
               {"link-to-file", false}, {"dangling", false}, {"missing", false}};
  for (const auto& c : cases) EXPECT_EQ(is_folder(folder.path() / c.name), c.folder) << c.name;
}

TEST(KnownFolder, XdgVariablesThenHomeAndOnlyAbsolutePaths) {
  const struct {
    std::optional<std::string> xdg_config, xdg_data, home;
    std::optional<std::string> roaming, local;
  } cases[] = {
      {"/cfg", "/data", "/home/u", "/cfg", "/data"},
      {std::nullopt, std::nullopt, "/home/u", "/home/u/.config", "/home/u/.local/share"},
      {"", "", "/home/u", "/home/u/.config", "/home/u/.local/share"},
      {"relative/cfg", "relative/data", "/home/u", "/home/u/.config", "/home/u/.local/share"},
      {"/cfg", std::nullopt, std::nullopt, "/cfg", std::nullopt},
      {std::nullopt, std::nullopt, "relative-home", std::nullopt, std::nullopt},
      {std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    ScopedEnv config("XDG_CONFIG_HOME", c.xdg_config);
    ScopedEnv data("XDG_DATA_HOME", c.xdg_data);
    ScopedEnv home("HOME", c.home);
    auto as_text = [](const std::optional<fs::path>& p) {
      return p ? std::optional<std::string>(p->string()) : std::nullopt;
    };
    EXPECT_EQ(as_text(known_folder(KnownFolder::RoamingAppData)), c.roaming)
        << c.xdg_config.value_or("(unset)") << " " << c.home.value_or("(unset)");
    EXPECT_EQ(as_text(known_folder(KnownFolder::LocalAppData)), c.local)
        << c.xdg_data.value_or("(unset)") << " " << c.home.value_or("(unset)");
  }
}

TEST(CreateFolders, CreatesParentsAcceptsExistingAndFailsOnAFileInTheWay) {
  TempFolder folder;
  const fs::path nested = folder.path() / "Wexmoor" / "Kitbench" / "config";
  ASSERT_TRUE(create_folders(nested).has_value());
  EXPECT_TRUE(fs::is_directory(nested));
  EXPECT_TRUE(create_folders(nested).has_value());

  touch(folder.path() / "file");
  EXPECT_FALSE(create_folders(folder.path() / "file").has_value());
  EXPECT_FALSE(create_folders(folder.path() / "file" / "below").has_value());
}

TEST(WriteSmallFile, CreatesAndTruncates) {
  TempFolder folder;
  const fs::path path = folder.path() / "report";
  const std::string longer = "a longer first text";
  const std::string shorter = "short";
  ASSERT_TRUE(write_small_file(path, std::as_bytes(std::span(longer))).has_value());
  EXPECT_EQ(read_all(path), longer);
  ASSERT_TRUE(write_small_file(path, std::as_bytes(std::span(shorter))).has_value());
  EXPECT_EQ(read_all(path), shorter);
  EXPECT_FALSE(write_small_file(folder.path() / "missing" / "report",
                                std::as_bytes(std::span(shorter)))
                   .has_value());
}

TEST(WriteSmallFile, ReplacesALinkOwnerOnlyAndLeavesNothingBeside) {
  TempFolder folder;
  const fs::path target = folder.path() / "precious";
  const fs::path path = folder.path() / "report";
  touch(target, "keep me");
  fs::permissions(target, fs::perms(0644));
  fs::create_symlink(target, path);
  const std::string text = "report";
  ASSERT_TRUE(write_small_file(path, std::as_bytes(std::span(text))).has_value());
  EXPECT_EQ(read_all(target), "keep me");
  EXPECT_EQ(fs::status(target).permissions(), fs::perms(0644));
  EXPECT_EQ(fs::symlink_status(path).type(), fs::file_type::regular);
  EXPECT_EQ(fs::status(path).permissions(), fs::perms(0600));
  EXPECT_EQ(read_all(path), text);

  // A folder at the path cannot be replaced: the write fails and leaves no temporary file.
  fs::create_directory(folder.path() / "taken");
  EXPECT_FALSE(write_small_file(folder.path() / "taken", std::as_bytes(std::span(text))));
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder.path())) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"precious", "report", "taken"}));
}

TEST(EnvironmentVariable, UnsetEmptyAndInvalidUnicode) {
  {
    ScopedEnv unset("NORVIK_TEST_VARIABLE", std::nullopt);
    EXPECT_FALSE(environment_variable("NORVIK_TEST_VARIABLE").has_value());
  }
  {
    ScopedEnv empty("NORVIK_TEST_VARIABLE", "");
    auto value = environment_variable("NORVIK_TEST_VARIABLE");
    ASSERT_TRUE(value.has_value());
    EXPECT_EQ(value->text, "");
    EXPECT_TRUE(value->valid_unicode);
  }
  {
    ScopedEnv invalid("NORVIK_TEST_VARIABLE", "x\xff");
    auto value = environment_variable("NORVIK_TEST_VARIABLE");
    ASSERT_TRUE(value.has_value());
    EXPECT_EQ(value->text, "x\xEF\xBF\xBD");
    EXPECT_FALSE(value->valid_unicode);
  }
}

}  // namespace
}  // namespace norvik::platform
