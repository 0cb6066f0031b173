// POSIX folders: opendir(3)/readdir(3), stat(2), mkdir(2), the XDG base directories, and small
// files replaced durably (ReplacingFile).
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "norvik/platform/file.hpp"
#include "norvik/platform/folders.hpp"
#include "norvik/platform/path_text.hpp"

namespace norvik::platform {
namespace {

OsError error_of(int code) { return OsError{code, std::strerror(code)}; }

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

// Makes one folder: 0 or the errno of mkdir(2). An owner-only folder is made 0700, and set to
// that mode should the umask have taken the owner's own bits away; opened without following a
// link, so that nothing put in its place meanwhile has its mode changed.
int make_folder(const char* path, FolderAccess access) noexcept {
  const bool owner_only = access == FolderAccess::OwnerOnly;
  if (::mkdir(path, owner_only ? 0700 : 0777) != 0) return errno;
  if (owner_only) {
    const int fd = ::open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
      struct stat st {};
      if (::fstat(fd, &st) == 0 && (st.st_mode & 07777) != 0700) (void)::fchmod(fd, 0700);
      (void)::close(fd);
    }
  }
  return 0;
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
    listing.not_folders.push_back(entry->d_type != DT_DIR && entry->d_type != DT_LNK &&
                                  entry->d_type != DT_UNKNOWN);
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

OsResult<void> create_folders(const std::filesystem::path& path, FolderAccess access) {
  const char* full = path.c_str();
  int code = make_folder(full, access);
  if (code == ENOENT) {
    // Every folder on the way, from the top; those that are there already are passed.
    char prefix[PATH_MAX];
    const std::size_t length = std::strlen(full);
    if (length >= sizeof prefix) return std::unexpected(error_of(ENAMETOOLONG));
    std::memcpy(prefix, full, length + 1);
    for (std::size_t i = 1; i < length; ++i) {
      if (prefix[i] != '/' || prefix[i - 1] == '/') continue;
      prefix[i] = '\0';
      const int made = make_folder(prefix, access);
      prefix[i] = '/';
      if (made != 0 && made != EEXIST) return std::unexpected(error_of(made));
    }
    code = make_folder(full, access);
  }
  if (code == 0 || (code == EEXIST && is_folder(path))) return {};
  return std::unexpected(error_of(code == EEXIST ? ENOTDIR : code));
}

OsResult<void> write_small_file(const std::filesystem::path& path,
                                std::span<const std::byte> bytes) {
  // Owner only (a umask can only take bits away); replaced whole and durably, as an output is.
  auto file = ReplacingFile::create(path, NewFileMode::OwnerOnly);
  if (!file) return std::unexpected(std::move(file.error()));
  std::uint64_t done = 0;
  while (done < bytes.size()) {
    auto written = file->file().write_at(done, bytes.data() + done, bytes.size() - done);
    if (!written) return std::unexpected(std::move(written.error()));
    if (*written == 0) return std::unexpected(error_of(EIO));
    done += *written;
  }
  return file->commit(path);
}

}  // namespace norvik::platform
