#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "norvik/platform/long_path.hpp"

namespace norvik::platform {
namespace {

// A stand-in for the system's current folders: C:\work, drive C for a rooted path, and \sub
// on every drive named alone ("M:", "M:x"). Absolute paths stay as they are.
std::u16string full_path(std::u16string_view path) {
  if (path.empty()) return {};
  if (path.size() >= 2 && path[1] == u':') {
    if (path.size() >= 3 && (path[2] == u'\\' || path[2] == u'/')) return std::u16string(path);
    std::u16string absolute(path.substr(0, 2));
    absolute += u"\\sub";
    if (path.size() > 2) {
      absolute += u'\\';
      absolute += path.substr(2);
    }
    return absolute;
  }
  if (path.starts_with(u"\\\\")) return std::u16string(path);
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
      // A drive alone is its current folder ("\\?\M:\" would be its root).
      {u"M:" + far, u"\\\\?\\M:\\sub\\" + far},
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

// A listed entry reaches the system in the extended form at any length: a name such as AUX is
// then a file, not the device. The folder is made absolute first, so that "M:", a drive alone,
// keeps its meaning (its current folder; "\\?\M:\" is its root).
TEST(ListedEntryForm, AlwaysExtendedTheFolderMadeAbsoluteFirst) {
  const struct {
    std::u16string folder;
    std::u16string name;
    std::u16string form;
  } cases[] = {
      {u"M:", u"aux.pravex", u"\\\\?\\M:\\sub\\aux.pravex"},
      {u"M:in", u"aux.pravex", u"\\\\?\\M:\\sub\\in\\aux.pravex"},
      {u"Assets", u"con.stroval", u"\\\\?\\C:\\work\\Assets\\con.stroval"},
      {u"\\Assets", u"nul.pravex", u"\\\\?\\C:\\Assets\\nul.pravex"},
      {u"C:\\", u"com1.pravex", u"\\\\?\\C:\\com1.pravex"},
      {u"C:/Art/./x/../", u"walk.pravex. ", u"\\\\?\\C:\\Art\\walk.pravex. "},
      {u"\\\\server\\share", u"aux.pravex", u"\\\\?\\UNC\\server\\share\\aux.pravex"},
      // Taken literally already, or no share to extend: joined as it is.
      {u"\\\\?\\C:\\x", u"aux.pravex", u"\\\\?\\C:\\x\\aux.pravex"},
      {u"\\\\server", u"aux.pravex", u"\\\\server\\aux.pravex"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(shown(listed_entry_form(c.folder, c.name, full_path)), shown(c.form))
        << std::string(c.folder.begin(), c.folder.end());
  }
  // A system that cannot make the folder absolute: the plain joined text.
  EXPECT_EQ(shown(listed_entry_form(u"M:", u"aux.pravex",
                                    [](std::u16string_view) { return std::u16string(); })),
            "M:aux.pravex");
}

}  // namespace
}  // namespace norvik::platform
