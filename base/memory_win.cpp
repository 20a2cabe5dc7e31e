#include "base/memory.h"

namespace vrn {

// The Windows heap already takes blocks of about 1 MB and more straight from
// the system and returns them on free, and its threads share the one heap,
// so there is nothing to set.
void keepHeapLean() {}

// Large pages on Windows need a privilege a player's account lacks.
void reserveForFilling(std::string& bytes, std::size_t size) { bytes.reserve(size); }

}  // namespace vrn
