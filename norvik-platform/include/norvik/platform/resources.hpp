#pragma once
// What the process has used so far, what its limits leave it, and the errors that say a limit
// or the system ran out.
#include <cstdint>
#include <optional>

namespace norvik::platform {

// The largest resident memory of this process so far, in bytes (0 when unknown).
std::uint64_t peak_resident_bytes() noexcept;

// What the process may still take before a limit of its own refuses it; nothing where it has no
// such limit (or the system does not tell). POSIX: RLIMIT_AS less the address space mapped now,
// RLIMIT_NOFILE less the descriptors open now, RLIMIT_NPROC (which counts threads, and holds
// for no superuser) less this process, the user's others unknown. Windows: a job's limit of
// committed memory less what the process has committed; handles and threads have no limit of
// the kind.
struct ResourceRoom {
  std::optional<std::uint64_t> address_space;  // bytes
  std::optional<std::uint64_t> open_files;
  std::optional<std::uint64_t> threads;  // more than this process has now
};
ResourceRoom resource_room() noexcept;

// Raises the soft limit of open files to the hard one, which the limit's owner set as what the
// process may take (POSIX: RLIMIT_NOFILE; the soft limit is often 1,024 for programs that use
// select(2), which this one does not). Windows has no such limit.
void take_open_file_allowance() noexcept;

// True when a system error code (OsError::code) says that memory, open files or disk space ran
// out: what fewer things done at once might leave (POSIX: ENOMEM, EMFILE, ENFILE, ENOSPC,
// EDQUOT; Windows: their ERROR_ counterparts, the commit limit and the system's resources).
bool is_resource_shortage(int code) noexcept;

// The system's error code for memory that ran out (POSIX: ENOMEM; Windows:
// ERROR_NOT_ENOUGH_MEMORY): what an allocation refused is reported as.
int out_of_memory_code() noexcept;

}  // namespace norvik::platform
