// What only Windows folders and processes do: names that are not Unicode, the known folders of
// the shell, paths beyond the system's old limit, and the command line kept whole.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <span>
#include <string>
#include <vector>

#include "norvik/platform/folders.hpp"
#include "scratch_folder.hpp"
#include "norvik/platform/process.hpp"
#include "../test_support.hpp"

namespace norvik::platform {
namespace {

using ambrel::testing::ScratchFolder;
using testing::read_all;
namespace fs = std::filesystem;

bool running_under_wine() {
  return ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

// A name holding an unpaired surrogate: no UTF-8 form exists for it.
const std::wstring lone_surrogate_name = std::wstring(L"w") + wchar_t(0xD800) + L"lk.pravex";

TEST(UnpairedSurrogates, NamesReachTheFileSystemAndComeBackUnchanged) {
  ScratchFolder folder;
  const std::wstring folder_name = L"dir" + lone_surrogate_name;
  HANDLE file = ::CreateFileW((folder.path / lone_surrogate_name).c_str(), GENERIC_WRITE, 0,
                              nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE && running_under_wine()) {
    GTEST_SKIP() << "Wine keeps file names as UTF-8 and cannot store an unpaired surrogate";
  }
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  ::CloseHandle(file);
  ASSERT_TRUE(::CreateDirectoryW((folder.path / folder_name).c_str(), nullptr));

  auto listing = list_directory(folder.path);
  ASSERT_TRUE(listing.has_value());
  std::vector<std::wstring> names;
  for (const auto& name : listing->names) names.push_back(name.native());
  std::sort(names.begin(), names.end());
  std::vector<std::wstring> expected = {folder_name, lone_surrogate_name};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names, expected);
  EXPECT_TRUE(is_folder(folder.path / folder_name));
  EXPECT_FALSE(is_folder(folder.path / lone_surrogate_name));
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

// Deeper than the system's limit of 260 characters: every call takes the extended form.
TEST(LongPaths, FoldersListingsAndSmallFilesDeeperThanTheLimit) {
  ScratchFolder folder;
  fs::path deep = folder.path;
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

TEST(ProcessCommandLine, TheSystemsLineUnitForUnit) {
  const auto line = process_command_line();
  ASSERT_TRUE(line.has_value());
  const std::wstring system_line = ::GetCommandLineW();
  EXPECT_EQ(*line, std::u16string(system_line.begin(), system_line.end()));
}

}  // namespace
}  // namespace norvik::platform
