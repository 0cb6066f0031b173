#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "norvik/platform/long_path.hpp"

namespace norvik::platform {
namespace {

// A stand-in for the system's current folders: C:\work, and drive C for a rooted path.
std::u16string full_path(std::u16string_view path) {
  if (path.empty()) return {};
  if (path[0] == u'\\') return u"C:" + std::u16string(path);
  return u"C:\\work\\" + std::u16string(path);
}

std::string shown(const std::optional<std::u16string>& form) {
  if (!form) return "(as it is)";
  return std::string(form->begin(), form->end());  // the cases are ASCII
}

TEST(LongPathForm, DrivesUncRelativeTakenAndComponents) {
  // One component long enough to make every path below too long for the system.
  const std::u16string far(250, u'f');
  const struct {
    std::u16string path;
    std::optional<std::u16string> form;
  } cases[] = {
      // Short paths, and paths the system takes literally, are left as they are.
      {u"C:\\Assets\\walk.pravex", std::nullopt},
      {u"walk.pravex", std::nullopt},
      {u"\\\\?\\C:\\" + far, std::nullopt},
      {u"\\\\?\\UNC\\server\\share\\" + far, std::nullopt},
      {u"\\\\.\\pipe\\" + far, std::nullopt},
      {u"//./C:/" + far, std::nullopt},
      {u"\\??\\C:\\" + far, std::nullopt},
      // Drive paths.
      {u"C:\\" + far + u"\\walk.pravex", u"\\\\?\\C:\\" + far + u"\\walk.pravex"},
      {u"d:/" + far + u"/x\\y", u"\\\\?\\d:\\" + far + u"\\x\\y"},
      {u"C:\\\\" + far + u"\\\\.\\x\\", u"\\\\?\\C:\\" + far + u"\\x\\"},
      {u"C:\\" + far + u"\\a\\.\\b\\..\\c", u"\\\\?\\C:\\" + far + u"\\a\\c"},
      {u"C:\\" + far + u"\\a\\b\\..", u"\\\\?\\C:\\" + far + u"\\a"},
      {u"C:\\..\\..\\" + far, u"\\\\?\\C:\\" + far},
      {u"C:\\" + far + u"\\..", u"\\\\?\\C:\\"},
      // UNC paths: ".." stops at the share.
      {u"\\\\server\\share\\" + far, u"\\\\?\\UNC\\server\\share\\" + far},
      {u"//server/share/" + far + u"/x", u"\\\\?\\UNC\\server\\share\\" + far + u"\\x"},
      {u"\\\\server\\share\\..\\..\\" + far, u"\\\\?\\UNC\\server\\share\\" + far},
      {u"\\\\" + far, std::nullopt},
      // Relative paths, made absolute first.
      {far + u"\\walk.pravex", u"\\\\?\\C:\\work\\" + far + u"\\walk.pravex"},
      {u"..\\" + far + u"/x", u"\\\\?\\C:\\" + far + u"\\x"},
      {u"\\" + far, u"\\\\?\\C:\\" + far},
      {u"", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(shown(long_path_form(c.path, full_path)), shown(c.form))
        << std::string(c.path.begin(), c.path.end());
  }
}

TEST(LongPathForm, TheThresholdCountsTheAbsolutePath) {
  const std::u16string below(long_path_threshold - 3 - 1, u'b');  // "C:\" + below: one short
  EXPECT_EQ(long_path_form(u"C:\\" + below, full_path), std::nullopt);
  EXPECT_EQ(long_path_form(u"C:\\" + below + u"x", full_path), u"\\\\?\\C:\\" + below + u"x");
  // Relative: "C:\work\" makes it long.
  EXPECT_EQ(long_path_form(below, full_path), u"\\\\?\\C:\\work\\" + below);
  // A system that cannot make it absolute: left to the system as it is.
  EXPECT_EQ(long_path_form(below, [](std::u16string_view) { return std::u16string(); }),
            std::nullopt);
}

}  // namespace
}  // namespace norvik::platform
