#pragma once
// Windows paths at any length. The system refuses a path of 260 characters or more (248 for a
// folder) unless it comes in the extended form, "\\?\C:\..." or "\\?\UNC\server\share\...",
// which the system takes literally: no "." or ".." resolved, no "/" read as a separator. Only the
// rule on the text lives here, the same on every system so that it is tested on every build; the
// Win32 file calls apply it.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace norvik::platform {

// Paths shorter than this, once absolute, pass unchanged: the system takes them as they are,
// with its own rules (reserved names, trailing dots), as it always did.
inline constexpr std::size_t long_path_threshold = 248;

// Makes a relative path absolute as the system does (GetFullPathNameW); empty when it cannot.
using FullPathFunction = std::u16string (*)(std::u16string_view path);

// The extended form of `path`, or nothing when it needs none: a path already in an extended or
// device form ("\\?\", "\\.\", "\??\") or shorter than long_path_threshold once absolute is
// taken as it is, and so is one that cannot be made absolute or names a server without a share.
// Otherwise a relative path ("walk.pravex", "\Assets", "C:walk.pravex") is first made absolute
// with `full_path`; then "/" becomes "\", empty and "." components go, ".." takes away the
// component before it (never the drive, nor the server and share), a trailing separator stays,
// and the drive path is led by "\\?\", the UNC path by "\\?\UNC\" in place of "\\".
std::optional<std::u16string> long_path_form(std::u16string_view path,
                                             FullPathFunction full_path);

// The path of `name`, an entry that a listing of `folder` gave, in the extended form whatever its
// length: the system then takes the name as it is, so that a file named like a device (AUX, CON,
// NUL, COM1, with any extension) or ending in a dot or a space is that file. The folder is made
// absolute first with `full_path`, as the system resolved it for the listing ("M:", a drive
// alone, is that drive's current folder: "\\?\M:" would be its root), then joined to the name. A
// folder in an extended or device form is joined as it is; one that cannot be made absolute, or
// names a server without a share, gives the plain joined text.
std::u16string listed_entry_form(std::u16string_view folder, std::u16string_view name,
                                 FullPathFunction full_path);

}  // namespace norvik::platform
