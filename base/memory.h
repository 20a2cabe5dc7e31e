#pragma once
// How the process's heap keeps what jobs freed. The program spends nearly
// all its life idle beside the game, so memory that a job used for a moment
// (a scan read for its backup, a downloaded plan) must go back to the system
// when the job is done, not stay with the thread that used it.

#include <cstddef>
#include <string>

namespace vrn {

// Called once, first thing at start-up, before any thread is started.
void keepHeapLean();

// Reserves room for `size` bytes that are about to be filled, such as a
// download or a file read whole. Where the system can, a block of several
// MiB is backed by large pages: the first touch of each 4 KiB page costs a
// fault, and under a hypervisor a fault costs microseconds, so filling 20 MiB
// page by page took a fifth of an addon installation.
void reserveForFilling(std::string& bytes, std::size_t size);

}  // namespace vrn
