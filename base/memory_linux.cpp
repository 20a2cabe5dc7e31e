#include <malloc.h>

#include "base/memory.h"

namespace vrn {

// glibc raises its mmap threshold to the size of the largest block freed, up
// to 32 MiB, and each thread's arena then keeps such blocks for reuse: after
// a few scans of several MB, the worker held 8 MB it never used again. A
// fixed threshold keeps every block from 128 KiB up in a mapping of its own
// that is unmapped on free; fixing it also fixes the trim threshold, so the
// top of each arena is given back as well.
void returnLargeBlocksPromptly() {
  constexpr int kLargeBlock = 128 * 1024;
  mallopt(M_MMAP_THRESHOLD, kLargeBlock);
  mallopt(M_TRIM_THRESHOLD, kLargeBlock);
}

}  // namespace vrn
