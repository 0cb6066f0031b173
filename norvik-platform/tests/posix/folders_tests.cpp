// What only POSIX folders and streams do: the XDG base directories, owner-only modes whatever
// the umask, pipes and endless devices.
#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <span>
#include <string>
#include <thread>

#include "norvik/platform/folders.hpp"
#include "norvik/platform/stream.hpp"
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

// Owner-only folders are 0700 whatever the umask (a umask of 000 once made them 0777, open to
// every user; one of 0700 would make them unusable); others take 0777 less the umask, as
// `mkdir -p` makes them. A folder that was there keeps its mode.
TEST(CreateFolders, ModesWhateverTheUmask) {
  const struct {
    unsigned umask;
    FolderAccess access;
    unsigned mode;
  } cases[] = {
      {0000, FolderAccess::OwnerOnly, 0700}, {0022, FolderAccess::OwnerOnly, 0700},
      {0077, FolderAccess::OwnerOnly, 0700}, {0700, FolderAccess::OwnerOnly, 0700},
      {0000, FolderAccess::Default, 0777},   {0022, FolderAccess::Default, 0755},
  };
  for (const auto& c : cases) {
    ScratchFolder folder;
    fs::create_directory(folder / "there");
    fs::permissions(folder / "there", fs::perms(0751));
    const unsigned before = testing::set_umask(c.umask);
    const auto made = create_folders(folder / "there" / "a" / "b", c.access);
    testing::set_umask(before);
    ASSERT_TRUE(made.has_value()) << made.error().message;
    for (const char* below : {"there/a", "there/a/b"}) {
      EXPECT_EQ(static_cast<unsigned>(fs::status(folder / below).permissions()), c.mode)
          << below << " umask " << c.umask;
    }
    EXPECT_EQ(fs::status(folder / "there").permissions(), fs::perms(0751));
  }
}

// A FIFO is read to its end once its writer closes it: the list a pipe hands over.
TEST(ReadStream, APipeIsReadToItsEnd) {
  ScratchFolder folder;
  const fs::path fifo = folder / "list";
  ASSERT_EQ(testing::make_fifo(fifo), 0);
  std::thread writer([&] {
    std::ofstream out(fifo, std::ios::binary);
    out << std::string(100'000, 'x') << "end";
  });
  const auto read = read_stream(fifo, 1 << 20);
  writer.join();
  ASSERT_TRUE(read.has_value()) << read.error().message;
  EXPECT_EQ(read->size(), 100'003u);
  EXPECT_TRUE(read->ends_with("xend"));
  // An endless device fails at the limit instead of filling the memory.
  const auto endless = read_stream("/dev/zero", 1 << 20);
  ASSERT_FALSE(endless.has_value());
  EXPECT_EQ(endless.error().code, 0);
}

}  // namespace
}  // namespace norvik::platform
