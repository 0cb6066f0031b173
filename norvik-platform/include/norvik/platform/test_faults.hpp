#pragma once
// Test builds only (AMBREL_TEST_HOOKS): failures made on purpose, so that the end-to-end tests
// can fail each allocation, each read and each write of a file's contents in turn and see that
// only that file fails.
//
// A thread counts while it holds a FaultScope, which the programs open exactly around the code
// that promises to turn such a failure into the failure of one file (the converter's conversion
// of a file; ambrel-inspect's steps that fail a file alone): start-up, the console lines and the
// workers' own bookkeeping are never counted, so they never fail. The counts are process-wide:
// with several workers the Nth counted event of the run fails, on whichever worker it comes.
// The variables are read when the first scope opens:
//   AMBREL_TEST_FAIL_ALLOCATION=N  the Nth allocation (global operator new, every form) throws
//                                  std::bad_alloc; a nothrow form returns nullptr
//   AMBREL_TEST_FAIL_READ=N        the Nth File::read_at fails with EIO (Windows:
//                                  ERROR_IO_DEVICE), before anything is read
//   AMBREL_TEST_FAIL_WRITE=N       the Nth File::write_at fails likewise
//   AMBREL_TEST_SHORT_WRITE=N      the Nth File::write_at takes no byte
// Unset or 0 fails nothing. When any of them is set, the counts are printed on standard error as
// the process ends, "ambrel-test-faults: allocations A, reads R, writes W": the Nth event was
// failed exactly when N is at most its count, so a test can raise N until nothing fails.
// The allocations are counted only in a program linked with norvik-test-allocation (the
// counting operator new); reads and writes in every program.
#if AMBREL_TEST_HOOKS
#include <cstdint>

namespace norvik::platform {

class FaultScope {
 public:
  FaultScope();
  ~FaultScope();
  FaultScope(const FaultScope&) = delete;
  FaultScope& operator=(const FaultScope&) = delete;
};

enum class InjectedFault : std::uint8_t { None, Error, NothingWritten };

// Each counts one event of the calling thread (when it holds a scope) and says how it fails.
bool allocation_fails() noexcept;
InjectedFault read_fault() noexcept;
InjectedFault write_fault() noexcept;

}  // namespace norvik::platform
#endif
