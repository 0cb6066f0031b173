// POSIX folders: opendir(3)/readdir(3), stat(2), mkdir(2), the XDG base directories, and small
// files replaced through rename(2).
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string_view>

#include "norvik/platform/folders.hpp"
#include "norvik/platform/path_text.hpp"

namespace norvik::platform {
namespace {

OsError error_of(int code) { return OsError{code, std::strerror(code)}; }

// Names tried for a temporary file before giving up (each one taken already).
constexpr unsigned temporary_attempts = 100;

// readdir(3) failing this many times in a row ends the listing: retrying the same position
// would most likely fail for ever.
constexpr int listing_attempts = 3;

class DirectoryStream {
 public:
  explicit DirectoryStream(DIR* stream) noexcept : stream_(stream) {}
  DirectoryStream(const DirectoryStream&) = delete;
  DirectoryStream& operator=(const DirectoryStream&) = delete;
  ~DirectoryStream() { (void)::closedir(stream_); }
  DIR* get() const noexcept { return stream_; }

 private:
  DIR* stream_;
};

// An absolute path from an environment variable, or nothing (unset, empty or relative values
// are ignored, as the XDG base directory rules ask).
std::optional<std::filesystem::path> absolute_from(const char* variable) {
  const char* value = std::getenv(variable);
  if (value == nullptr || value[0] != '/') return std::nullopt;
  return std::filesystem::path(value);
}

}  // namespace

std::filesystem::path entry_path(const std::filesystem::path& folder,
                                 const std::filesystem::path& name) {
  return joined(std::string_view(folder.native()), std::string_view(name.native()));
}

OsResult<DirectoryListing> list_directory(const std::filesystem::path& folder) {
  DIR* opened = ::opendir(folder.c_str());
  if (opened == nullptr) return std::unexpected(error_of(errno));
  DirectoryStream stream(opened);

  DirectoryListing listing;
  int failures = 0;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(stream.get());
    if (entry == nullptr) {
      if (errno == 0) break;
      if (++failures == listing_attempts) {
        listing.complete = false;
        break;
      }
      continue;
    }
    failures = 0;
    const std::string_view name(entry->d_name);
    if (name == "." || name == "..") continue;
    listing.names.emplace_back(name);
  }
  return listing;
}

bool is_folder(const std::filesystem::path& path) noexcept {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool path_exists(const std::filesystem::path& path) noexcept {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

std::optional<std::filesystem::path> known_folder(KnownFolder which) {
  const bool roaming = which == KnownFolder::RoamingAppData;
  if (auto own = absolute_from(roaming ? "XDG_CONFIG_HOME" : "XDG_DATA_HOME")) return own;
  auto home = absolute_from("HOME");
  if (!home) return std::nullopt;
  return roaming ? *home / ".config" : *home / ".local" / "share";
}

OsResult<void> create_folders(const std::filesystem::path& path) {
  if (::mkdir(path.c_str(), 0777) == 0) return {};
  int code = errno;
  if (code == ENOENT) {
    const std::filesystem::path parent = path.parent_path();
    if (!parent.empty() && parent != path) {
      if (auto made = create_folders(parent); !made) return made;
      if (::mkdir(path.c_str(), 0777) == 0) return {};
      code = errno;
    }
  }
  if (code == EEXIST && is_folder(path)) return {};
  return std::unexpected(error_of(code == EEXIST ? ENOTDIR : code));
}

OsResult<void> write_small_file(const std::filesystem::path& path,
                                std::span<const std::byte> bytes) {
  // The temporary name, built without allocating: the folder of `path`, then ".tmp-PID-N".
  const std::string_view target(path.c_str());
  const std::string_view folder = target.substr(0, target.rfind('/') + 1);  // empty: none
  char temporary[PATH_MAX];
  std::size_t length = 0;
  bool fits = true;
  auto append = [&](std::string_view text) {
    if (text.size() >= sizeof temporary - length) {
      fits = false;
      return;
    }
    std::memcpy(temporary + length, text.data(), text.size());
    length += text.size();
    temporary[length] = '\0';
  };
  auto append_number = [&](unsigned long value) {
    char digits[24];
    const char* end = std::to_chars(std::begin(digits), std::end(digits), value).ptr;
    append(std::string_view(digits, static_cast<std::size_t>(end - digits)));
  };
  int fd = -1;
  for (unsigned attempt = 0; attempt < temporary_attempts && fd < 0; ++attempt) {
    length = 0;
    append(folder);
    append(".tmp-");
    append_number(static_cast<unsigned long>(::getpid()));
    append("-");
    append_number(attempt);
    if (!fits) return std::unexpected(error_of(ENAMETOOLONG));
    // O_EXCL: never an existing file, nor a link. Owner only (a umask can only take bits away).
    do {
      fd = ::open(temporary, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0 && errno != EEXIST) return std::unexpected(error_of(errno));
  }
  if (fd < 0) return std::unexpected(error_of(EEXIST));

  auto fail = [&](int code) -> OsResult<void> {
    if (fd >= 0) (void)::close(fd);
    (void)::unlink(temporary);
    return std::unexpected(error_of(code));
  };
  const std::byte* data = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    const ssize_t written = ::write(fd, data, left);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return fail(written < 0 ? errno : EIO);
    data += written;
    left -= static_cast<std::size_t>(written);
  }
  const int closed = ::close(fd);
  fd = -1;
  if (closed != 0 && errno != EINTR) return fail(errno);
  // The rename replaces whatever stands at `path`, a link included, and never follows it.
  if (::rename(temporary, path.c_str()) != 0) return fail(errno);
  return {};
}

}  // namespace norvik::platform
