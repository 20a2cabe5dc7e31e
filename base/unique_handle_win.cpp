/*
 * Closes owned handles; whatever is passed to reset is normalised first, so the comparisons need
 * only test for null.
 */
#include "base/unique_handle_win.h"

#include <windows.h>

namespace vrn {

UniqueHandle::Native UniqueHandle::normalised(Native handle) {
  return handle == INVALID_HANDLE_VALUE ? nullptr : handle;
}

void UniqueHandle::reset(Native handle) {
  handle = normalised(handle);
  if (const Native old = std::exchange(handle_, handle); old != nullptr && old != handle) CloseHandle(old);
}

bool UniqueHandle::close() {
  // Emptied before closing, so the destructor finds nothing left to close.
  const Native handle = release();
  return handle == nullptr || CloseHandle(handle) != FALSE;
}

}  // namespace vrn
