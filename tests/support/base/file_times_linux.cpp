/*
 * Sets the modification time of a file or folder, converting the system-clock time to the file
 * clock that last_write_time takes.
 */
#include <filesystem>

#include "tests/support/base/sandbox.h"

namespace vrn::test {

void setModificationTime(const std::filesystem::path& path, std::chrono::system_clock::time_point when) {
  std::filesystem::last_write_time(path, std::chrono::file_clock::from_sys(when));
}

}  // namespace vrn::test
