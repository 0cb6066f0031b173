#pragma once
// Folders: listing, the folder test, the per-user folders, and small whole-file writes.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "norvik/platform/os_error.hpp"

namespace norvik::platform {

struct DirectoryListing {
  // Entry names in the order the system returns them; "." and ".." left out, hidden entries in.
  std::vector<std::filesystem::path> names;
  // For each name: true when the listing itself says it is neither a folder nor a link, which
  // spares examining it; false when it may be either.
  std::vector<bool> not_folders;
  // False when the system kept failing part-way and the listing was given up.
  bool complete = true;
};

// Lists one level of `folder`. Fails only when the listing cannot be started; a folder the
// system reports as having no entries at all is empty, not an error. An entry the system cannot
// read is skipped.
OsResult<DirectoryListing> list_directory(const std::filesystem::path& folder);

// The path of `name`, an entry that list_directory gave for `folder`, for the other calls.
// Windows: in the extended form ("\\?\C:\..."), whatever its length, which the system takes
// literally, so that a file named like a device (AUX, CON, NUL, COM1, with any extension) is that
// file; the folder is made absolute first ("M:", a drive alone, is its current folder). POSIX:
// the folder, a "/" unless it ends with one, the name.
std::filesystem::path entry_path(const std::filesystem::path& folder,
                                 const std::filesystem::path& name);

// True when `path` is an existing directory, following symbolic links (and on Windows junctions)
// to their targets. False when its attributes cannot be read.
bool is_folder(const std::filesystem::path& path) noexcept;

// True when the system reports something at `path`, following symbolic links (and on Windows
// junctions) to their targets. False when nothing is there or it cannot be examined (a dangling
// link, a folder on the way that may not be searched).
bool path_exists(const std::filesystem::path& path) noexcept;

// Whether a relative path names a file: exactly, only when letter case is ignored (a name that
// Windows finds and Linux does not), not at all, outside the folder it is looked up in, or not
// known because a folder on the way was not listed (the listings had read their budget).
enum class PathMatch : std::uint8_t { Exact, OtherCase, Missing, Outside, OverBudget };

struct FoundPath {
  PathMatch match = PathMatch::Missing;
  // The names as they exist, in UTF-8, one per level below the folder, "." and ".." as given
  // (for Exact and OtherCase).
  std::vector<std::string> names;
};

// The folders below one folder that find_file has listed: kept for all the names looked up
// there, so that each folder is listed at most once however many names pass through it.
struct FolderListings {
  struct Entries {
    bool listed = false;             // false: not a folder, or it could not be listed
    std::vector<std::string> names;  // in UTF-8 and byte order
    // Each name under Unicode lower-casing, beside the name, in that order; made when a name
    // is first not there exactly.
    std::vector<std::pair<std::string, std::string>> lowered;
  };
  std::filesystem::path folder;
  // No folder is listed once this many entries have been read in all, each folder asked for
  // counting as one more (listed or not). A folder can be reached by many paths (symbolic links
  // to a folder above), each listed on its own: this bounds the work and the memory whatever
  // the names and the links.
  std::size_t entry_budget = SIZE_MAX;
  std::size_t entries_read = 0;
  // By the path below `folder`: the names as they exist, joined by "/" ("" for `folder`).
  std::map<std::string, Entries, std::less<>> below;
};

// Looks for the file that `names` (UTF-8, one name per level: "textures", "skin.png") name
// below `listings.folder`. At each level the folder is listed (once: see FolderListings) and the
// name taken as it stands when it is there; otherwise an entry equal to it under Unicode
// lower-casing is taken (the first in byte order, when several are); "." (or an empty name)
// stays, ".." goes back up from a folder that is there, as the system does. Names whose ".."
// would climb above the folder are Outside, decided from the text before anything is listed:
// nothing outside the folder is ever looked at. A folder at the end, or a level that cannot be
// listed, counts as missing; one that would be listed past the budget is OverBudget. Every
// system gives the same answer for the same entries.
FoundPath find_file(FolderListings& listings, std::span<const std::string_view> names);

enum class KnownFolder : std::uint8_t {
  RoamingAppData,  // Linux: $XDG_CONFIG_HOME, or $HOME/.config
  LocalAppData,    // Linux: $XDG_DATA_HOME, or $HOME/.local/share
};

// The per-user folder, or nothing when the system gives no absolute path for it.
std::optional<std::filesystem::path> known_folder(KnownFolder which);

// Who may use the folders that create_folders makes.
enum class FolderAccess : std::uint8_t {
  Default,    // POSIX: mode 0777 less the umask, as `mkdir -p` makes them; Windows: inherited
  OwnerOnly,  // POSIX: mode 0700 whatever the umask (a per-user folder); Windows: inherited,
              // which in a user's profile is the user's alone
};

// Creates `path` and any missing parents, each folder it makes with `access`; an existing
// folder is success (and keeps its mode). Allocates nothing on success for a path shorter than
// the system's limit, and on POSIX calls only what a signal handler may call, so that a crash
// report's folder can be made as the report is written.
OsResult<void> create_folders(const std::filesystem::path& path,
                              FolderAccess access = FolderAccess::Default);

// Replaces `path` with a file holding `bytes`, readable and writable by its owner only (POSIX:
// mode 0600), whole and durably: after a crash `path` holds either what it held or `bytes`
// (POSIX: a ReplacingFile; Windows: a new file beside it, created exclusively, flushed, then
// moved over `path` with write-through). A symbolic link at `path` is replaced itself, its
// target never written; on failure nothing is left beside it. Usable while the process is
// failing: it allocates nothing on success (on Windows, for paths shorter than the system's
// limit).
OsResult<void> write_small_file(const std::filesystem::path& path,
                                std::span<const std::byte> bytes);

}  // namespace norvik::platform
