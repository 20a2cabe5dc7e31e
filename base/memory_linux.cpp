#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

#include "base/memory.h"

namespace vrn {

// glibc raises its mmap threshold to the size of the largest block freed, up
// to 32 MiB, and each thread's arena then keeps such blocks for reuse: after
// a few scans of several MB, the worker held 8 MB it never used again. A
// fixed threshold keeps every block from 128 KiB up in a mapping of its own
// that is unmapped on free; fixing it also fixes the trim threshold, so the
// top of each arena is given back as well.
//
// glibc also gives each thread that allocates an arena of its own, and an
// arena keeps the pages its thread's last job left with free blocks among
// used ones: at rest beside a GTK tray, four threads' arenas held 1.1 MB. The
// program's threads run short jobs a few times a minute, so they share one
// heap, where a block one job freed serves the next job of any thread.
void keepHeapLean() {
  constexpr int kLargeBlock = 128 * 1024;
  mallopt(M_MMAP_THRESHOLD, kLargeBlock);
  mallopt(M_TRIM_THRESHOLD, kLargeBlock);
  mallopt(M_ARENA_MAX, 1);
}

void reserveForFilling(std::string& bytes, std::size_t size) {
  bytes.reserve(size);
  // A block smaller than one large page cannot hold one. A larger block has
  // a mapping of its own (see above), so the advice ends with it; the kernel
  // uses large pages for the whole 2 MiB stretches inside it and small ones
  // at its ends.
  constexpr std::size_t kLargePage = std::size_t{2} << 20;
  if (bytes.capacity() < kLargePage) return;
  const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  // madvise() takes whole pages: from the first page boundary in the block
  // to the last.
  char* const block = bytes.data();
  const std::size_t skip = (page - reinterpret_cast<std::uintptr_t>(block) % page) % page;
  const std::size_t length = (bytes.capacity() - skip) / page * page;
  // Only advice: where large pages are off, small ones serve as before.
  if (length > 0) ::madvise(block + skip, length, MADV_HUGEPAGE);
}

}  // namespace vrn
