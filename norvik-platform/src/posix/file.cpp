// POSIX files: open(2), read(2), write(2), fallocate(2) where there is one; files that replace
// their target durably (O_TMPFILE and linkat(2) where there is one, or a named temporary file
// and rename(2); fdatasync(2) before, fsync(2) of the folder after), and the removal of the
// temporary files on the signals that end the process.
#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/random.h>
#endif

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>

#include "../fatal_hooks.hpp"
#include "norvik/platform/file.hpp"
#include "norvik/platform/test_faults.hpp"
#include "norvik/platform/threads.hpp"

namespace norvik::platform {
namespace {

OsError last_error() { return OsError{errno, std::strerror(errno)}; }
OsError error_of(int code) { return OsError{code, std::strerror(code)}; }
int fd_of(std::intptr_t handle) { return static_cast<int>(handle); }

// What a source that is not a regular file is, in the failure's text.
OsError not_a_regular_file(mode_t mode) {
  if (S_ISDIR(mode)) return error_of(EISDIR);
  const char* kind = S_ISFIFO(mode)   ? "not a regular file (a FIFO)"
                     : S_ISSOCK(mode) ? "not a regular file (a socket)"
                     : S_ISCHR(mode)  ? "not a regular file (a character device)"
                     : S_ISBLK(mode)  ? "not a regular file (a block device)"
                                      : "not a regular file";
  return OsError{EINVAL, kind};
}

FileKind kind_of(mode_t mode) {
  if (S_ISREG(mode)) return FileKind::Regular;
  if (S_ISDIR(mode)) return FileKind::Folder;
  if (S_ISLNK(mode)) return FileKind::SymbolicLink;
  if (S_ISFIFO(mode)) return FileKind::Pipe;
  if (S_ISSOCK(mode)) return FileKind::Socket;
  if (S_ISCHR(mode)) return FileKind::CharacterDevice;
  if (S_ISBLK(mode)) return FileKind::BlockDevice;
  return FileKind::Other;
}

std::int64_t nanoseconds_of(const struct timespec& time) {
  return static_cast<std::int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

FileStamp stamp_from(const struct stat& st) {
  return FileStamp{{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)},
                   kind_of(st.st_mode),
                   static_cast<std::uint64_t>(st.st_size),
                   nanoseconds_of(st.st_mtim),
                   nanoseconds_of(st.st_ctim),
                   static_cast<std::uint32_t>(st.st_mode & 07777)};
}

int open_retrying(const char* path, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::open(path, flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// ---- The temporary files an interrupt removes -----------------------------------------------
//
// Every named temporary file being written, from every thread, has a slot in a table made
// before any signal can come, so the handler only reads the table and calls unlink(2), both safe
// in a signal handler. A slot is taken (busy) before its file is created and armed only once the
// file exists; a thread holds the ending signals while its slot is busy, so the handler never
// runs on top of it. The handler first marks the process as ending, then waits out every busy
// slot (another thread is between two system calls there) and removes every armed one; a thread
// that takes a slot once the process is ending creates no file. An unnamed file (O_TMPFILE)
// needs no slot: it goes with the process.

// Every signal whose default action ends the process and that may be caught, but the faults
// (fault_signals.hpp), whose hooks remove the files themselves.
constexpr int ending_signals[] = {
    SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGALRM, SIGUSR1, SIGUSR2, SIGPIPE, SIGXCPU, SIGVTALRM, SIGPROF,
#if defined(SIGPOLL)
    SIGPOLL,
#endif
    SIGSYS,
#if defined(SIGPWR)
    SIGPWR,
#endif
#if defined(SIGSTKFLT)
    SIGSTKFLT,
#endif
};

// The ending signals, the real-time ones included (their default action ends the process too).
sigset_t ending_signal_set() noexcept {
  sigset_t set;
  sigemptyset(&set);
  for (const int signal_number : ending_signals) sigaddset(&set, signal_number);
#if defined(SIGRTMIN)
  for (int signal_number = SIGRTMIN; signal_number <= SIGRTMAX; ++signal_number) {
    sigaddset(&set, signal_number);
  }
#endif
  return set;
}

enum SlotState : int { slot_free = 0, slot_busy = 1, slot_armed = 2 };

struct TemporarySlot {
  std::atomic<int> state{slot_free};
  char path[PATH_MAX];  // written by its owner while busy only
};
// Room for every thread of the largest group, twice over.
constexpr std::size_t slot_count = temporary_names_at_once;
TemporarySlot temporary_slots[slot_count];
std::atomic<bool> ending{false};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free,
              "the handler's atomics must be lock-free");

// Blocks the ending signals on this thread for its lifetime; one that comes meanwhile goes to
// another thread or waits until the end.
class InterruptsHeld {
 public:
  InterruptsHeld() noexcept {
    const sigset_t held = ending_signal_set();
    (void)::pthread_sigmask(SIG_BLOCK, &held, &previous_);
  }
  ~InterruptsHeld() { (void)::pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
  InterruptsHeld(const InterruptsHeld&) = delete;
  InterruptsHeld& operator=(const InterruptsHeld&) = delete;

 private:
  sigset_t previous_;
};

// A free slot made busy, or nothing (all taken, or the process is ending).
TemporarySlot* take_slot() noexcept {
  for (TemporarySlot& slot : temporary_slots) {
    int expected = slot_free;
    if (!slot.state.compare_exchange_strong(expected, slot_busy)) continue;
    // After the slot is busy: a handler that has not seen it busy has marked the process ending.
    if (ending.load()) {
      slot.state.store(slot_free);
      return nullptr;
    }
    return &slot;
  }
  return nullptr;
}

// Marks the process as ending, then removes every armed slot's file, waiting out busy slots
// (another thread between two system calls there) for at most `patience` looks each.
void remove_all_temporaries(unsigned long patience) noexcept {
  ending.store(true);
  for (TemporarySlot& slot : temporary_slots) {
    int state;
    for (unsigned long looks = 0; (state = slot.state.load()) == slot_busy && looks < patience;
         ++looks) {
    }
    if (state == slot_armed) (void)::unlink(slot.path);
  }
}

extern "C" void remove_temporaries_then_resignal(int signal_number) {
  // The ending signals are held while a slot is busy, so a busy slot belongs to a running
  // thread: it is waited for as long as it takes.
  remove_all_temporaries(~0ul);
  // SA_RESETHAND made the default action current again: it runs once this handler returns.
  (void)::raise(signal_number);
}

// ---- Where a replacing file goes, and its name ----------------------------------------------

// A path cut at its last separator, without allocating: the folder as a C string of its own.
struct Place {
  char folder[PATH_MAX];  // "." when the path names no folder
  const char* name = nullptr;  // the last component, inside the path given
};

OsResult<void> split(const std::filesystem::path& target, Place& place) noexcept {
  const char* text = target.c_str();
  const char* slash = std::strrchr(text, '/');
  place.name = slash != nullptr ? slash + 1 : text;
  if (*place.name == '\0') return std::unexpected(error_of(EISDIR));
  std::size_t length = slash == nullptr ? 0 : static_cast<std::size_t>(slash - text);
  if (slash == text) length = 1;  // a file in "/"
  if (length >= sizeof place.folder) return std::unexpected(error_of(ENAMETOOLONG));
  if (length == 0) {
    place.folder[0] = '.';
    place.folder[1] = '\0';
  } else {
    std::memcpy(place.folder, text, length);
    place.folder[length] = '\0';
  }
  return {};
}

// A group syncs its file systems whole (syncfs) from this many files, small on average.
constexpr std::size_t files_synced_together = 2;
constexpr std::uint64_t small_file_bytes = std::uint64_t{1} << 20;

// The text of the folder of `target`, as split() finds it: "/" for a file in it, "." for none.
std::string_view folder_of(const std::filesystem::path& target) noexcept {
  const std::string_view text(target.native());
  const std::size_t slash = text.rfind('/');
  if (slash == std::string_view::npos) return ".";
  return slash == 0 ? text.substr(0, 1) : text.substr(0, slash);
}

// 64 bits from the system's random source; where it fails, from the clock and the process, which
// are still unlikely to repeat.
std::uint64_t random_bits() noexcept {
  std::uint64_t value = 0;
#if defined(__linux__)
  if (::getrandom(&value, sizeof value, GRND_NONBLOCK) == static_cast<ssize_t>(sizeof value)) return value;
#endif
  static std::atomic<std::uint64_t> counter{0};
  struct timespec now {};
  (void)::clock_gettime(CLOCK_REALTIME, &now);
  value = static_cast<std::uint64_t>(now.tv_sec) * 1'000'000'000u + static_cast<std::uint64_t>(now.tv_nsec);
  value ^= (static_cast<std::uint64_t>(::getpid()) << 32) + counter.fetch_add(0x9e3779b97f4a7c15u);
  // splitmix64's finaliser: every input bit reaches every output bit.
  value = (value ^ (value >> 30)) * 0xbf58476d1ce4e5b9u;
  value = (value ^ (value >> 27)) * 0x94d049bb133111ebu;
  return value ^ (value >> 31);
}

// ".ambrel-" and 16 hexadecimal digits and ".part": one length whatever the target's.
constexpr std::size_t temporary_name_size = 8 + 16 + 5 + 1;

void temporary_name(char (&name)[temporary_name_size]) noexcept {
  std::uint64_t value = random_bits();
  std::memcpy(name, ".ambrel-", 8);
  for (int digit = 15; digit >= 0; --digit) {
    name[8 + digit] = "0123456789abcdef"[value & 0xf];
    value >>= 4;
  }
  std::memcpy(name + 24, ".part", 6);
}

// The name a slot's path ends with.
const char* name_in(const TemporarySlot& slot) noexcept {
  const char* slash = std::strrchr(slot.path, '/');
  return slash != nullptr ? slash + 1 : slot.path;
}

// Whether a file without a name can be given one: linkat(2) through /proc/self/fd, which needs
// /proc. Looked at once (without a lock: the crash report may be the first to ask).
bool can_name_unnamed_files() noexcept {
  static std::atomic<int> known{0};  // 0: not looked at; 1: yes; 2: no
  int answer = known.load();
  if (answer == 0) {
    struct stat st {};
    answer = ::stat("/proc/self/fd", &st) == 0 && S_ISDIR(st.st_mode) ? 1 : 2;
    known.store(answer);
  }
  return answer == 1;
}

#if AMBREL_TEST_HOOKS
// Test builds only: AMBREL_TEST_NAMED_TEMPORARIES=1 gives every replacing file a name, as on a
// system or file system without unnamed files.
bool unnamed_files_turned_off() noexcept {
  const char* value = std::getenv("AMBREL_TEST_NAMED_TEMPORARIES");
  return value != nullptr && std::strcmp(value, "1") == 0;
}
#endif

// Data and size on the disk: what must be there before a name leads to the file.
int sync_data(int fd) noexcept {
#if AMBREL_BENCH_NO_SYNC
  (void)fd;
  return 0;
#elif defined(__linux__)
  return ::fdatasync(fd);
#else
  return ::fsync(fd);
#endif
}

int sync_all(int fd) noexcept {
#if AMBREL_BENCH_NO_SYNC
  (void)fd;
  return 0;
#else
  return ::fsync(fd);
#endif
}

}  // namespace

OsResult<std::optional<FileStamp>> stamp_of(const std::filesystem::path& path, Links links) {
  struct stat st {};
  const int result = links == Links::Follow ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
  if (result != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return std::nullopt;
    return std::unexpected(last_error());
  }
  return stamp_from(st);
}

bool is_a_standard_stream(const FileIdentity& identity) noexcept {
  struct Streams {
    std::optional<FileIdentity> identities[3];
  };
  static const Streams streams = [] {
    Streams found;
    for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
      struct stat st {};
      if (::fstat(fd, &st) == 0) found.identities[fd] = stamp_from(st).identity;
    }
    return found;
  }();
  for (const auto& stream : streams.identities) {
    if (stream == identity) return true;
  }
  return false;
}

OsResult<File> File::open_read(const std::filesystem::path& path, FileStamp* stamp) {
  // Looked at first so that a device is never even opened (opening some has effects); checked
  // again on the open file, which may have been swapped in between.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::unexpected(last_error());
  if (!S_ISREG(st.st_mode)) return std::unexpected(not_a_regular_file(st.st_mode));
  // O_NONBLOCK: opening a FIFO does not wait for a writer.
  const int fd = open_retrying(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return std::unexpected(last_error());
  File file(fd);
  if (::fstat(fd, &st) != 0) return std::unexpected(last_error());
  if (!S_ISREG(st.st_mode)) return std::unexpected(not_a_regular_file(st.st_mode));
  // The status flags it was opened with, but O_NONBLOCK (F_SETFL leaves the access mode).
  if (::fcntl(fd, F_SETFL, 0) != 0) {
    return std::unexpected(last_error());
  }
  if (stamp != nullptr) *stamp = stamp_from(st);
  return file;
}

void remove_temporary_files_in_flight() noexcept {
  // The failing thread may itself hold a busy slot: a bounded wait.
  remove_all_temporaries(100'000'000ul);
}

void remove_temporary_file_on_interrupt() noexcept {
  struct sigaction action {};
  action.sa_handler = remove_temporaries_then_resignal;
  action.sa_flags = static_cast<int>(SA_RESETHAND);
  action.sa_mask = ending_signal_set();
  const sigset_t ending_set = ending_signal_set();
  for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
    if (sigismember(&ending_set, signal_number) != 1) continue;
    // A signal ignored by whoever started us (a background job of a shell) stays ignored.
    struct sigaction current {};
    if (::sigaction(signal_number, nullptr, &current) != 0 || current.sa_handler == SIG_IGN) continue;
    (void)::sigaction(signal_number, &action, nullptr);
  }
  // A write past the file-size limit then fails with EFBIG instead of ending the process.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  (void)::sigaction(SIGXFSZ, &ignore, nullptr);
}

ReplacingFile::ReplacingFile(ReplacingFile&& other) noexcept
    : file_(std::move(other.file_)), folder_(other.folder_), folder_readable_(other.folder_readable_),
      target_there_(other.target_there_), named_(other.named_), slot_(other.slot_) {
  other.folder_ = -1;
  other.named_ = false;
  other.slot_ = nullptr;
}

ReplacingFile& ReplacingFile::operator=(ReplacingFile&& other) noexcept {
  if (this != &other) {
    discard();
    file_ = std::move(other.file_);
    folder_ = other.folder_;
    folder_readable_ = other.folder_readable_;
    target_there_ = other.target_there_;
    named_ = other.named_;
    slot_ = other.slot_;
    other.folder_ = -1;
    other.named_ = false;
    other.slot_ = nullptr;
  }
  return *this;
}

OsResult<ReplacingFile> ReplacingFile::create(const std::filesystem::path& target, NewFileMode mode) {
  // A target that cannot be examined is taken as absent: creating the file then tells why.
  auto there = stamp_of(target, Links::DoNotFollow);
  return create(target, mode, there ? *there : std::nullopt);
}

OsResult<ReplacingFile> ReplacingFile::create(const std::filesystem::path& target, NewFileMode mode,
                                              const std::optional<FileStamp>& there) {
  Place place;
  if (auto cut = split(target, place); !cut) return std::unexpected(std::move(cut.error()));
  // A replaced regular file hands on its permission bits, never its special bits; a symbolic
  // link at the target is not followed.
  mode_t bits = mode == NewFileMode::OwnerOnly ? 0600 : 0666;
  bool keep_bits = false;
  if (mode == NewFileMode::LikeEarlier && there && there->kind == FileKind::Regular) {
    bits = there->permissions & 0777;
    keep_bits = true;
  }
  // Owner only whatever the umask, which may take the owner's own bits away too.
  if (mode == NewFileMode::OwnerOnly) keep_bits = true;

  ReplacingFile out;
  out.target_there_ = there.has_value();
  // The folder, for the calls relative to it and its own sync; a folder that may be written
  // but not read is still a place for the file, synced through the file instead.
  int folder = open_retrying(place.folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  out.folder_readable_ = folder >= 0;
  if (folder < 0 && errno == EACCES) folder = open_retrying(place.folder, O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) return std::unexpected(last_error());
  out.folder_ = folder;

  int fd = -1;
#if defined(O_TMPFILE)
  bool unnamed = can_name_unnamed_files();
#if AMBREL_TEST_HOOKS
  if (unnamed_files_turned_off()) unnamed = false;
#endif
  if (unnamed) {
    do {
      fd = ::openat(folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, bits);
    } while (fd < 0 && errno == EINTR);
    // Refused by the system or the file system (EOPNOTSUPP, EISDIR, EINVAL): a named file,
    // whose creation tells any other reason (a folder that refuses new files refuses both).
  }
#endif
  if (fd < 0) {
    out.named_ = true;
    const std::size_t folder_length = std::strlen(place.folder);
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
      char name[temporary_name_size];
      temporary_name(name);
      if (folder_length + 1 + sizeof name > PATH_MAX) return std::unexpected(error_of(ENAMETOOLONG));
      // Its slot is taken before the file exists and armed once it does: an interrupt on any
      // thread sees the file only with its path.
      InterruptsHeld held;
      TemporarySlot* slot = take_slot();
      if (slot == nullptr) return std::unexpected(error_of(ending.load() ? EINTR : EMFILE));
      std::memcpy(slot->path, place.folder, folder_length);
      slot->path[folder_length] = '/';
      std::memcpy(slot->path + folder_length + 1, name, sizeof name);
      do {
        fd = ::openat(folder, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, bits);
      } while (fd < 0 && errno == EINTR);
      const int code = errno;
      slot->state.store(fd >= 0 ? slot_armed : slot_free);
      if (fd >= 0) out.slot_ = slot;
      else if (code != EEXIST) return std::unexpected(error_of(code));
    }
    if (fd < 0) return std::unexpected(error_of(EEXIST));
  }
  out.file_ = File(fd);
  // The creation mode went through the umask; the earlier file's bits are wanted exactly.
  if (keep_bits) (void)::fchmod(fd, bits);
  return out;
}

OsResult<void> ReplacingFile::sync_contents() noexcept {
  int synced;
  do {
    synced = sync_data(fd_of(file_.handle_));
  } while (synced != 0 && errno == EINTR);
  if (synced != 0) return std::unexpected(last_error());
  return {};
}

OsResult<void> ReplacingFile::place(const std::filesystem::path& target) noexcept {
  Place place;
  if (auto cut = split(target, place); !cut) return std::unexpected(std::move(cut.error()));
  const int fd = fd_of(file_.handle_);
  const int folder = static_cast<int>(folder_);
  // No ending signal between taking the name and freeing the slot; none put in place once the
  // process is ending.
  InterruptsHeld held;
  if (ending.load()) return std::unexpected(error_of(EINTR));
  if (slot_ != nullptr) {
    auto* slot = static_cast<TemporarySlot*>(slot_);
    if (::renameat(folder, name_in(*slot), folder, place.name) != 0) return std::unexpected(last_error());
    slot->state.store(slot_free);
    slot_ = nullptr;
  } else {
    // Named through /proc/self/fd: linkat(2) with AT_EMPTY_PATH needs a privilege.
    char self[32] = "/proc/self/fd/";
    const std::size_t prefix = std::strlen(self);
    *std::to_chars(self + prefix, self + sizeof self - 1, fd).ptr = '\0';
    if (target_there_ || ::linkat(AT_FDCWD, self, folder, place.name, AT_SYMLINK_FOLLOW) != 0) {
      if (!target_there_ && errno != EEXIST) return std::unexpected(last_error());
      // Something is at the target: the file takes a name of its own, then that name replaces
      // the target, both before any ending signal can come.
      char name[temporary_name_size];
      int linked = -1;
      for (int attempt = 0; attempt < 16 && linked != 0; ++attempt) {
        temporary_name(name);
        linked = ::linkat(AT_FDCWD, self, folder, name, AT_SYMLINK_FOLLOW);
        if (linked != 0 && errno != EEXIST) return std::unexpected(last_error());
      }
      if (linked != 0) return std::unexpected(error_of(EEXIST));
      if (::renameat(folder, name, folder, place.name) != 0) {
        const OsError error = last_error();
        (void)::unlinkat(folder, name, 0);
        return std::unexpected(error);
      }
    }
  }
  named_ = false;
  return {};
}

OsResult<void> ReplacingFile::sync_name() noexcept {
  // A folder that cannot be opened for reading is synced through the file, whose sync commits
  // the journal that holds the name on the journaling file systems (ext4, XFS).
  const int folder = static_cast<int>(folder_);
  int synced;
  do {
    synced = sync_all(folder_readable_ ? folder : fd_of(file_.handle_));
  } while (synced != 0 && errno == EINTR);
  const OsError sync_error = synced != 0 ? last_error() : OsError{};
  close_placed();
  if (synced != 0) return std::unexpected(sync_error);
  return {};
}

void ReplacingFile::close_placed() noexcept {
  (void)file_.close();
  (void)::close(static_cast<int>(folder_));
  folder_ = -1;
}

OsResult<void> ReplacingFile::commit(const std::filesystem::path& target) noexcept {
  // The bytes first: a name that reaches the disk before them would lead to a file of zeros.
  if (auto synced = sync_contents(); !synced) return synced;
  if (auto placed = place(target); !placed) return placed;
  // The new name on the disk before the file counts as written.
  return sync_name();
}

std::size_t ReplacingGroup::begin_commit() noexcept {
  const std::size_t count = entries_.size();
  std::uint64_t bytes = 0;
  for (std::size_t i = 0; i < count; ++i) {
    Entry& entry = entries_[i];
    auto stamp = entry.file.file_.stamp();
    if (!stamp) {
      results_[i] = std::unexpected(std::move(stamp.error()));
    } else {
      entry.device = stamp->identity.volume;
      bytes += stamp->size;
      results_[i] = {};
    }
  }
  // A syncfs writes whatever is waiting on the file system, other programs' data too: worth it
  // for small files, whose own syncs would cost a journal commit each; one file, or large ones,
  // sync their own data alone.
  if (count < files_synced_together || bytes / count >= small_file_bytes) {
    for (std::size_t i = 0; i < count; ++i) {
      if (results_[i]) results_[i] = entries_[i].file.commit(entries_[i].target);
    }
    entries_.clear();
    named_ = 0;
    return 0;
  }
  // The data: each file system once, through its first file that has not failed.
  for (std::size_t first = 0; first < count; ++first) {
    bool seen = !results_[first];
    for (std::size_t i = 0; i < first && !seen; ++i) {
      seen = results_[i] && entries_[i].device == entries_[first].device;
    }
    if (seen) continue;
    int synced = 0;
#if AMBREL_BENCH_NO_SYNC
#elif defined(__linux__)
    do {
      synced = ::syncfs(fd_of(entries_[first].file.file_.handle_));
    } while (synced != 0 && errno == EINTR);
#else
    ::sync();  // every file system: there is no call for one
#endif
    if (synced == 0) continue;
    const OsError error = last_error();
    for (std::size_t i = first; i < count; ++i) {
      if (results_[i] && entries_[i].device == entries_[first].device) {
        results_[i] = std::unexpected(error);
      }
    }
  }
  return count;
}

void ReplacingGroup::place(std::size_t index) noexcept {
  Entry& entry = entries_[index];
  if (!results_[index]) return;
  results_[index] = entry.file.place(entry.target);
  entry.placed = results_[index].has_value();
}

std::span<const OsResult<void>> ReplacingGroup::finish_commit() noexcept {
  // Committed each on its own in begin_commit(), or nothing to commit.
  if (entries_.empty()) return results_;
  const std::size_t count = entries_.size();
  // The names: a folder's sync (its journal commit) covers the names of every file placed in it
  // before, so each run of files placed in one folder syncs it once. Not a syncfs, which would
  // also write the data of every file written since, others' included. A file whose folder
  // cannot be read syncs itself, which on some file systems (XFS) covers only what came before it.
  const Entry* synced = nullptr;  // the last file whose folder was synced
  for (std::size_t i = 0; i < count; ++i) {
    Entry& entry = entries_[i];
    if (!entry.placed) continue;
    if (synced != nullptr && entry.file.folder_readable_ &&
        folder_of(synced->target) == folder_of(entry.target)) {
      entry.file.close_placed();
      if (!results_[static_cast<std::size_t>(synced - entries_.data())]) {
        results_[i] = results_[static_cast<std::size_t>(synced - entries_.data())];
      }
      continue;
    }
    results_[i] = entry.file.sync_name();
    synced = entry.file.folder_readable_ ? &entry : nullptr;
  }
  entries_.clear();  // each file closed, and discarded where it was not put in place
  named_ = 0;
  return results_;
}

void ReplacingFile::discard() noexcept {
  if (slot_ != nullptr) {
    auto* slot = static_cast<TemporarySlot*>(slot_);
    InterruptsHeld held;
    (void)::unlinkat(static_cast<int>(folder_), name_in(*slot), 0);
    slot->state.store(slot_free);
    slot_ = nullptr;
  }
  named_ = false;
  (void)file_.close();
  if (folder_ >= 0) (void)::close(static_cast<int>(folder_));
  folder_ = -1;
}

OsResult<std::size_t> File::read_at(std::uint64_t offset, void* data, std::size_t size) noexcept {
  if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) return std::size_t{0};
#if AMBREL_TEST_HOOKS
  if (read_fault() != InjectedFault::None) return std::unexpected(error_of(EIO));
#endif
  for (;;) {
    const ssize_t n = ::pread(fd_of(handle_), data, size, static_cast<off_t>(offset));
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return std::unexpected(last_error());
  }
}

OsResult<std::size_t> File::write_at(std::uint64_t offset, const void* data, std::size_t size) noexcept {
  if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) {
    return std::unexpected(error_of(EFBIG));
  }
#if AMBREL_TEST_HOOKS
  switch (write_fault()) {
    case InjectedFault::None: break;
    case InjectedFault::Error: return std::unexpected(error_of(EIO));
    case InjectedFault::NothingWritten: return std::size_t{0};
  }
#endif
  for (;;) {
    const ssize_t n = ::pwrite(fd_of(handle_), data, size, static_cast<off_t>(offset));
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return std::unexpected(last_error());
  }
}

OsResult<void> File::reserve(std::uint64_t size) noexcept {
  if (size == 0) return {};
  if (size > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) {
    return std::unexpected(error_of(EFBIG));
  }
#if defined(__linux__)
  // Blocks beyond the end, the size unchanged (FALLOC_FL_KEEP_SIZE); read back as zeros.
  for (;;) {
    if (::fallocate(fd_of(handle_), FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(size)) == 0) return {};
    if (errno != EINTR) return std::unexpected(last_error());
  }
#else
  return std::unexpected(error_of(EOPNOTSUPP));
#endif
}

void File::begin_writeback() noexcept {
#if defined(__linux__) && !AMBREL_BENCH_NO_SYNC
  (void)::sync_file_range(fd_of(handle_), 0, 0, SYNC_FILE_RANGE_WRITE);
#endif
}

OsResult<FileStamp> File::stamp() noexcept {
  struct stat st {};
  if (::fstat(fd_of(handle_), &st) != 0) return std::unexpected(last_error());
  return stamp_from(st);
}

OsResult<void> File::close() noexcept {
  if (handle_ == invalid_handle) return {};
  const int fd = fd_of(handle_);
  handle_ = invalid_handle;
  // close(2) must not be retried on EINTR: the descriptor is gone either way.
  if (::close(fd) != 0 && errno != EINTR) return std::unexpected(last_error());
  return {};
}

OsResult<void> check_replaceable(const std::filesystem::path& path, const FileStamp* there) {
  std::optional<FileStamp> examined;
  if (there == nullptr) {
    auto found = stamp_of(path, Links::DoNotFollow);
    if (!found) return std::unexpected(std::move(found.error()));
    if (!*found) return {};
    examined = **found;
    there = &*examined;
  }
  if (there->kind == FileKind::SymbolicLink) return {};
  // A file without any write permission is read-only, also for a privileged process.
  if ((there->permissions & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) return std::unexpected(error_of(EACCES));
  if (::access(path.c_str(), W_OK) != 0) return std::unexpected(last_error());
  return {};
}

void remove_file(const std::filesystem::path& path) noexcept { (void)::unlink(path.c_str()); }

bool is_access_denied(const OsError& error) noexcept {
  return error.code == EACCES || error.code == EPERM;
}

}  // namespace norvik::platform
