#pragma once
// How the process's heap keeps the memory it takes from the system.

namespace norvik::platform {

// Keeps what the ordinary heap (malloc, new) takes from the system for the rest of the process,
// in huge pages where the system offers them, so that a program converting one file after
// another reuses the same pages for each file's blocks (its 256 KiB pieces, up to 4 MiB for
// placing values) instead of touching fresh ones, at about 15 µs a page. Call once, early,
// before other threads start. Does nothing where the system offers no such control (Windows).
//
// Measured with perf stat -r 5 of the converter (task-clock, medians of interleaved rounds):
//  - the heap never trimmed, and blocks up to 32 MiB taken from it rather than from mappings of
//    their own: 5,000 small assets 0.59 s instead of 1.7 s (660 page faults instead of 21,700);
//  - the heap's first step of 1 GiB of address space advised for huge pages: large model
//    (168 MiB) 144 ms instead of 165 ms, large animation (37 MiB) 47 ms instead of 58 ms
//    (about 1,150 and 750 fewer page faults); no gain on the small assets. Not taken when the
//    process has a limit of address space (RLIMIT_AS), which it would spend.
void keep_heap_memory() noexcept;

}  // namespace norvik::platform
