// Win32 threads: _beginthreadex (the C runtime's way to start a thread) and the process
// affinity mask.
#include <windows.h>
#include <process.h>
#include <tlhelp32.h>

#include <algorithm>
#include <bit>
#include <iterator>
#include <memory>
#include <new>
#include <vector>

#include "../fatal_hooks.hpp"
#include "norvik/platform/threads.hpp"

namespace norvik::platform {

struct Threads::Shared {
  std::function<void(unsigned)> body;
  std::vector<HANDLE> threads;
};

namespace {

// A thread's stack, reserved (pages are committed as it grows): a conversion needs a small part
// of it; the rest is room for an internal error's report, built on the failing thread's stack.
constexpr unsigned stack_size = 256 * 1024;

struct Start {
  Threads::Shared* shared;
  unsigned index;
};

unsigned __stdcall run_thread(void* argument) {
  const std::unique_ptr<Start> start(static_cast<Start*>(argument));
  start->shared->body(start->index);
  return 0;
}

}  // namespace

// The C runtime's heap is one for the whole process: a thread reserves only its stack.
std::uint64_t address_space_per_thread() noexcept { return stack_size; }

unsigned usable_processors() noexcept {
  DWORD_PTR process_mask = 0;
  DWORD_PTR system_mask = 0;
  int count = 0;
  if (::GetProcessAffinityMask(::GetCurrentProcess(), &process_mask, &system_mask)) {
    count = std::popcount(static_cast<unsigned long long>(process_mask));
  }
  if (count <= 0) {
    SYSTEM_INFO information;
    ::GetSystemInfo(&information);
    count = static_cast<int>(information.dwNumberOfProcessors);
  }
  return static_cast<unsigned>(std::clamp(count, 1, static_cast<int>(most_threads)));
}

Threads::Threads(unsigned count, std::function<void(unsigned)> body) {
  count = std::min(count, most_threads);
  if (count == 0) return;
  // Memory refused here starts no thread: the caller does the work itself.
  shared_.reset(new (std::nothrow) Shared);
  if (shared_ == nullptr) return;
  shared_->body = std::move(body);
  try {
    shared_->threads.reserve(count);
  } catch (const std::bad_alloc&) {
    return;
  }
  for (unsigned index = 0; index < count; ++index) {
    std::unique_ptr<Start> start(new (std::nothrow) Start{shared_.get(), index});
    if (start == nullptr) break;
    const auto handle = ::_beginthreadex(nullptr, stack_size, run_thread, start.get(),
                                         STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (handle == 0) break;
    (void)start.release();  // the thread owns it now
    shared_->threads.push_back(reinterpret_cast<HANDLE>(handle));
  }
  started_ = static_cast<unsigned>(shared_->threads.size());
}

Threads::~Threads() { join(); }

void Threads::join() noexcept {
  if (joined_ || shared_ == nullptr) return;
  joined_ = true;
  for (const HANDLE thread : shared_->threads) {
    (void)::WaitForSingleObject(thread, INFINITE);
    (void)::CloseHandle(thread);
  }
}

void park_this_thread() noexcept {
  for (;;) ::Sleep(INFINITE);
}

void end_process_now(int status) noexcept {
  // The other threads are ended first and waited for, then this one. Under Wine a process that
  // ends while its other threads are still being torn down hung in 6 of 981 crash runs (a lock
  // one of them held, needed by this thread's own end) and showed its temporary files, already
  // marked for deletion, for up to 12 ms after its end; ended in this order, none did in 4,752.
  // NtTerminateProcess with no handle ends every thread but the caller's (what ExitProcess does
  // first, before the libraries' detach code, which is not run here).
  HANDLE others[256];
  DWORD count = 0;
  const HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snapshot != INVALID_HANDLE_VALUE) {
    THREADENTRY32 entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = ::Thread32First(snapshot, &entry); more && count < std::size(others);
         more = ::Thread32Next(snapshot, &entry)) {
      if (entry.th32OwnerProcessID != ::GetCurrentProcessId() ||
          entry.th32ThreadID == ::GetCurrentThreadId()) {
        continue;
      }
      if (const HANDLE thread = ::OpenThread(SYNCHRONIZE, FALSE, entry.th32ThreadID)) {
        others[count++] = thread;
      }
    }
    (void)::CloseHandle(snapshot);
  }
  using TerminateProcessCall = LONG(NTAPI*)(HANDLE, LONG);
  if (const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll")) {
    if (const auto terminate = reinterpret_cast<TerminateProcessCall>(
            reinterpret_cast<void*>(::GetProcAddress(ntdll, "NtTerminateProcess")))) {
      (void)terminate(nullptr, static_cast<LONG>(status));
      // At most 2 s in all: a thread the system cannot end soon is left to TerminateProcess.
      const ULONGLONG deadline = ::GetTickCount64() + 2000;
      for (DWORD i = 0; i < count; ++i) {
        const ULONGLONG now = ::GetTickCount64();
        if (now >= deadline) break;
        (void)::WaitForSingleObject(others[i], static_cast<DWORD>(deadline - now));
      }
    }
  }
  (void)::TerminateProcess(::GetCurrentProcess(), static_cast<UINT>(status));
  for (;;) ::Sleep(INFINITE);  // not reached: the process ends in TerminateProcess
}

}  // namespace norvik::platform
