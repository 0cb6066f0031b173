#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "norvik/platform/folders.hpp"
#include "norvik/platform/process.hpp"

namespace norvik::platform {
namespace {

namespace fs = std::filesystem;

class TempFolder {
 public:
  TempFolder() {
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    path_ = fs::temp_directory_path() /
            (std::string("norvik-platform-") + test->name() + "-" +
             std::to_string(::GetCurrentProcessId()));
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
  std::string text;
  char c;
  while (in.get(c)) text += c;
  return text;
}

// A name holding an unpaired surrogate: no UTF-8 form exists for it.
const std::wstring lone_surrogate_name = std::wstring(L"w") + wchar_t(0xD800) + L"lk.pravex";

TEST(ListDirectory, OneLevelWithHiddenEntriesWithoutDotEntries) {
  TempFolder folder;
  touch(folder.path() / "walk.pravex");
  touch(folder.path() / "hidden.stroval");
  ASSERT_TRUE(::SetFileAttributesW((folder.path() / "hidden.stroval").c_str(),
                                   FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM));
  fs::create_directory(folder.path() / "more");
  touch(folder.path() / "more" / "deep.pravex");
  // With and without a separator at the end of the folder's path.
  for (const fs::path& spelled : {folder.path(), fs::path(folder.path().native() + L"\\")}) {
    auto listing = list_directory(spelled);
    ASSERT_TRUE(listing.has_value()) << listing.error().message;
    EXPECT_TRUE(listing->complete);
    std::vector<std::wstring> names;
    for (const auto& name : listing->names) names.push_back(name.native());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::wstring>{L"hidden.stroval", L"more", L"walk.pravex"}));
  }
}

TEST(ListDirectory, FailsToStartOnMissingFolderOrFile) {
  TempFolder folder;
  touch(folder.path() / "file.txt");
  auto missing = list_directory(folder.path() / "missing");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().code, ERROR_PATH_NOT_FOUND);
  auto on_file = list_directory(folder.path() / "file.txt");
  ASSERT_FALSE(on_file.has_value());
  EXPECT_FALSE(on_file.error().message.empty());
}

bool running_under_wine() {
  return ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

bool path_exists(const fs::path& path) {
  return ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

TEST(IsFolder, FoldersOnlyAndTheUnreadableIsNoFolder) {
  TempFolder folder;
  fs::create_directory(folder.path() / "dir");
  fs::create_directory(folder.path() / "hidden");
  ASSERT_TRUE(::SetFileAttributesW((folder.path() / "hidden").c_str(), FILE_ATTRIBUTE_HIDDEN));
  touch(folder.path() / "file");
  fs::create_directory(folder.path() / "old.pravex");
  const struct {
    const char* name;
    bool folder;
  } cases[] = {{"dir", true},         {"hidden", true},       {"file", false},
               {"old.pravex", true},  {"missing", false},     {"missing\\below", false}};
  for (const auto& c : cases) EXPECT_EQ(is_folder(folder.path() / c.name), c.folder) << c.name;
}

TEST(IsFolder, FollowsSymbolicLinks) {
  TempFolder folder;
  const fs::path& root = folder.path();
  fs::create_directory(root / "dir");
  touch(root / "file");
  constexpr DWORD unprivileged = SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE;
  ASSERT_TRUE(::CreateSymbolicLinkW((root / "link-to-dir").c_str(), (root / "dir").c_str(),
                                    SYMBOLIC_LINK_FLAG_DIRECTORY | unprivileged));
  if (!path_exists(root / "link-to-dir") && running_under_wine()) {
    GTEST_SKIP() << "Wine's CreateSymbolicLinkW reports success and creates nothing";
  }
  ASSERT_TRUE(::CreateSymbolicLinkW((root / "link-to-file").c_str(), (root / "file").c_str(),
                                    unprivileged));
  ASSERT_TRUE(::CreateSymbolicLinkW((root / "dangling").c_str(), (root / "gone").c_str(),
                                    SYMBOLIC_LINK_FLAG_DIRECTORY | unprivileged));
  const struct {
    const char* name;
    bool folder;
  } cases[] = {{"link-to-dir", true}, {"link-to-file", false}, {"dangling", false}};
  for (const auto& c : cases) EXPECT_EQ(is_folder(root / c.name), c.folder) << c.name;
}

TEST(UnpairedSurrogates, NamesReachTheFileSystemAndComeBackUnchanged) {
  TempFolder folder;
  const std::wstring folder_name = L"dir" + lone_surrogate_name;
  HANDLE file = ::CreateFileW((folder.path() / lone_surrogate_name).c_str(), GENERIC_WRITE, 0,
                              nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE && running_under_wine()) {
    GTEST_SKIP() << "Wine keeps file names as UTF-8 and cannot store an unpaired surrogate";
  }
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  ::CloseHandle(file);
  ASSERT_TRUE(::CreateDirectoryW((folder.path() / folder_name).c_str(), nullptr));

  auto listing = list_directory(folder.path());
  ASSERT_TRUE(listing.has_value());
  std::vector<std::wstring> names;
  for (const auto& name : listing->names) names.push_back(name.native());
  std::sort(names.begin(), names.end());
  std::vector<std::wstring> expected = {folder_name, lone_surrogate_name};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names, expected);
  EXPECT_TRUE(is_folder(folder.path() / folder_name));
  EXPECT_FALSE(is_folder(folder.path() / lone_surrogate_name));
}

TEST(KnownFolder, RoamingAndLocalApplicationData) {
  const auto roaming = known_folder(KnownFolder::RoamingAppData);
  const auto local = known_folder(KnownFolder::LocalAppData);
  ASSERT_TRUE(roaming.has_value());
  ASSERT_TRUE(local.has_value());
  EXPECT_TRUE(roaming->is_absolute());
  EXPECT_TRUE(local->is_absolute());
  EXPECT_NE(*roaming, *local);
  EXPECT_TRUE(is_folder(*roaming));
  EXPECT_TRUE(is_folder(*local));
  // The system's own variable names the same roaming folder.
  const auto app_data = environment_variable("APPDATA");
  ASSERT_TRUE(app_data.has_value());
  EXPECT_EQ(fs::path(app_data->text), *roaming);
}

TEST(CreateFolders, CreatesParentsAcceptsExistingAndFailsOnAFileInTheWay) {
  TempFolder folder;
  const fs::path nested = folder.path() / "Wexmoor" / "Kitbench" / "config";
  ASSERT_TRUE(create_folders(nested).has_value());
  EXPECT_TRUE(fs::is_directory(nested));
  EXPECT_TRUE(create_folders(nested).has_value());
  EXPECT_TRUE(create_folders(folder.path().root_path()).has_value());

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
  EXPECT_FALSE(
      write_small_file(folder.path() / "missing" / "report", std::as_bytes(std::span(shorter)))
          .has_value());
}

// Deeper than the system's limit of 260 characters: every call takes the extended form.
TEST(LongPaths, FoldersListingsAndSmallFilesDeeperThanTheLimit) {
  TempFolder folder;
  fs::path deep = folder.path();
  for (int i = 0; i < 3; ++i) deep /= std::wstring(100, L'd');
  ASSERT_GT(deep.native().size(), 300u);
  ASSERT_TRUE(create_folders(deep).has_value());
  EXPECT_TRUE(is_folder(deep));
  const std::string text = "report";
  ASSERT_TRUE(write_small_file(deep / "report", std::as_bytes(std::span(text))).has_value());
  EXPECT_EQ(read_all(deep / "report"), text);

  // A folder in the way cannot be replaced: the write fails and leaves no temporary file.
  ASSERT_TRUE(create_folders(deep / "taken").has_value());
  EXPECT_FALSE(write_small_file(deep / "taken", std::as_bytes(std::span(text))).has_value());
  const auto listing = list_directory(deep);
  ASSERT_TRUE(listing.has_value());
  std::vector<fs::path> names = listing->names;
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<fs::path>{L"report", L"taken"}));
}

TEST(EnvironmentVariable, UnsetEmptyAndInvalidUnicode) {
  const wchar_t* name = L"NORVIK_TEST_VARIABLE";
  ASSERT_TRUE(::SetEnvironmentVariableW(name, nullptr) || ::GetLastError() == ERROR_ENVVAR_NOT_FOUND);
  EXPECT_FALSE(environment_variable("NORVIK_TEST_VARIABLE").has_value());

  ASSERT_TRUE(::SetEnvironmentVariableW(name, L""));
  auto empty = environment_variable("NORVIK_TEST_VARIABLE");
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(empty->text, "");
  EXPECT_TRUE(empty->valid_unicode);

  ASSERT_TRUE(::SetEnvironmentVariableW(name, L"x\u00b5"));
  auto micro = environment_variable("NORVIK_TEST_VARIABLE");
  ASSERT_TRUE(micro.has_value());
  EXPECT_EQ(micro->text, "x\xC2\xB5");
  EXPECT_TRUE(micro->valid_unicode);

  const std::wstring broken = std::wstring(L"x") + wchar_t(0xDC00);
  ASSERT_TRUE(::SetEnvironmentVariableW(name, broken.c_str()));
  auto invalid = environment_variable("NORVIK_TEST_VARIABLE");
  ASSERT_TRUE(invalid.has_value());
  EXPECT_EQ(invalid->text, "x\xEF\xBF\xBD");
  EXPECT_FALSE(invalid->valid_unicode);
  ::SetEnvironmentVariableW(name, nullptr);
}

TEST(ProcessCommandLine, TheSystemsLineUnitForUnit) {
  const auto line = process_command_line();
  ASSERT_TRUE(line.has_value());
  const std::wstring system_line = ::GetCommandLineW();
  EXPECT_EQ(*line, std::u16string(system_line.begin(), system_line.end()));
}

TEST(MonotonicClock, CountsNanoseconds) {
  const std::uint64_t before = monotonic_nanoseconds();
  ::Sleep(50);
  const std::uint64_t elapsed = monotonic_nanoseconds() - before;
  EXPECT_GE(elapsed, 40'000'000u);
  EXPECT_LT(elapsed, 10'000'000'000u);
}

}  // namespace
}  // namespace norvik::platform
