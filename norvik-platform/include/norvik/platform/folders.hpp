#pragma once
// Folders: listing, the folder test, the per-user folders, and small whole-file writes.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

#include "norvik/platform/os_error.hpp"

namespace norvik::platform {

struct DirectoryListing {
  // Entry names in the order the system returns them; "." and ".." left out, hidden entries in.
  std::vector<std::filesystem::path> names;
  // False when the system kept failing part-way and the listing was given up.
  bool complete = true;
};

// Lists one level of `folder`. Fails only when the listing cannot be started; a folder the
// system reports as having no entries at all is empty, not an error. An entry the system cannot
// read is skipped.
OsResult<DirectoryListing> list_directory(const std::filesystem::path& folder);

// True when `path` is an existing directory, following symbolic links (and on Windows junctions)
// to their targets. False when its attributes cannot be read.
bool is_folder(const std::filesystem::path& path) noexcept;

// True when the system reports something at `path`, following symbolic links (and on Windows
// junctions) to their targets. False when nothing is there or it cannot be examined (a dangling
// link, a folder on the way that may not be searched).
bool path_exists(const std::filesystem::path& path) noexcept;

// Whether a relative path names a file: exactly, only when letter case is ignored (a name that
// Windows finds and Linux does not), or not at all.
enum class PathMatch : std::uint8_t { Exact, OtherCase, Missing };

struct FoundPath {
  PathMatch match = PathMatch::Missing;
  // The names as they exist, one per level below the folder (for Exact and OtherCase).
  std::vector<std::filesystem::path> names;
};

// Looks for the file that `names` (one name per level: "textures", "skin.png") name below
// `folder`. At each level the folder is listed and the name taken as it stands when it is there;
// otherwise an entry equal to it under Unicode lower-casing is taken (the first in byte order,
// when several are); "." stays and ".." goes up. A folder at the end, or a level that cannot be
// listed, counts as missing. Every system gives the same answer for the same entries.
FoundPath find_file(const std::filesystem::path& folder,
                    std::span<const std::filesystem::path> names);

enum class KnownFolder : std::uint8_t {
  RoamingAppData,  // Linux: $XDG_CONFIG_HOME, or $HOME/.config
  LocalAppData,    // Linux: $XDG_DATA_HOME, or $HOME/.local/share
};

// The per-user folder, or nothing when the system gives no absolute path for it.
std::optional<std::filesystem::path> known_folder(KnownFolder which);

// Creates `path` and any missing parents; an existing folder is success.
OsResult<void> create_folders(const std::filesystem::path& path);

// Replaces `path` with a file holding `bytes`, readable and writable by its owner only (POSIX:
// mode 0600): the bytes go to a new file beside it, created exclusively, which is then renamed
// over `path`. A symbolic link at `path` is replaced itself, its target never written; on failure
// nothing is left beside it. Usable while the process is failing: it allocates nothing on success
// (on Windows, for paths shorter than the system's limit).
OsResult<void> write_small_file(const std::filesystem::path& path,
                                std::span<const std::byte> bytes);

}  // namespace norvik::platform
