#include <windows.h>

#include <stdexcept>

#include "base/paths.h"
#include "base/unique_handle_win.h"
#include "tests/support/base/sandbox.h"

namespace vrn::test {

// Through a handle opened with backup semantics, which folders need too (the
// C++ library's own call opens files only).
void setModificationTime(const std::filesystem::path& path, std::chrono::system_clock::time_point when) {
  const UniqueHandle handle(CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                        FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  // FILETIME counts 100 ns steps since 1601; 11644473600 s separate it from 1970.
  const auto ticks = std::chrono::duration_cast<std::chrono::nanoseconds>(when.time_since_epoch()).count() / 100 +
                     116444736000000000LL;
  const FILETIME time{static_cast<DWORD>(ticks), static_cast<DWORD>(static_cast<unsigned long long>(ticks) >> 32)};
  if (!handle || !SetFileTime(handle.get(), nullptr, nullptr, &time)) {
    throw std::runtime_error("cannot set the time of " + pathToUtf8(path));
  }
}

}  // namespace vrn::test
