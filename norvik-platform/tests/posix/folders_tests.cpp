// What only POSIX folders do: the XDG base directories, and owner-only modes.
#include <gtest/gtest.h>

#include <optional>
#include <span>
#include <string>

#include "norvik/platform/folders.hpp"
#include "scratch_folder.hpp"
#include "../test_support.hpp"

namespace norvik::platform {
namespace {

using testing::ScopedVariable;
using ambrel::testing::ScratchFolder;
using testing::touch;
namespace fs = std::filesystem;

TEST(KnownFolder, XdgVariablesThenHomeAndOnlyAbsolutePaths) {
  // Each folder is resolved independently: with just XDG_CONFIG_HOME set to "/cfg" and no HOME,
  // roaming is "/cfg" while local has no value. An empty or relative variable counts as unset and
  // falls back to HOME, which must itself be absolute.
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
    // The three objects live until the end of the iteration, so both lookups below see the same
    // environment.
    ScopedVariable config("XDG_CONFIG_HOME", c.xdg_config);
    ScopedVariable data("XDG_DATA_HOME", c.xdg_data);
    ScopedVariable home("HOME", c.home);
    // Keeps "no folder" distinct from an empty path, and lets the result compare directly with the
    // table's optional strings.
    auto as_text = [](const std::optional<fs::path>& p) {
      return p ? std::optional<std::string>(p->string()) : std::nullopt;
    };
    EXPECT_EQ(as_text(known_folder(KnownFolder::RoamingAppData)), c.roaming)
        << c.xdg_config.value_or("(unset)") << " " << c.home.value_or("(unset)");
    EXPECT_EQ(as_text(known_folder(KnownFolder::LocalAppData)), c.local)
        << c.xdg_data.value_or("(unset)") << " " << c.home.value_or("(unset)");
  }
}

// The new file is the owner's alone whatever stood at its path: an earlier file open to others,
// or a link to one (whose mode stays as it was).
TEST(WriteSmallFile, OwnerOnlyWhateverStoodThere) {
  for (const bool through_link : {false, true}) {
    ScratchFolder folder;
    const fs::path earlier = folder.path / "earlier";
    const fs::path path = folder.path / "report";
    touch(earlier, "keep me");
    // Set explicitly, because the mode of a newly created file depends on the process's umask.
    fs::permissions(earlier, fs::perms(0644));
    // With a link, "earlier" stays beside the path; otherwise the file itself is moved there, so
    // its open mode is what the write must not inherit.
    if (through_link) fs::create_symlink(earlier, path);
    else fs::rename(earlier, path);
    const std::string text = "report";
    ASSERT_TRUE(write_small_file(path, std::as_bytes(std::span(text))).has_value());
    // status follows links, so a link left in place would show the target's 0644 here and fail.
    EXPECT_EQ(fs::status(path).permissions(), fs::perms(0600)) << through_link;
    if (through_link) {
      EXPECT_EQ(fs::status(earlier).permissions(), fs::perms(0644));
    }
  }
}

}  // namespace
}  // namespace norvik::platform
