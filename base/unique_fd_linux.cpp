/*
 * Closes owned descriptors and writes whole buffers, dropping what each write took until nothing
 * is left.
 */
#include "base/unique_fd_linux.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vrn {

void UniqueFd::reset(int fd) {
  // Resetting to the descriptor already held leaves it open.
  if (const int old = std::exchange(fd_, fd); old >= 0 && old != fd) ::close(old);
}

bool UniqueFd::close() {
  // Ownership is given up first, so the destructor cannot close the same number again, even when
  // this close fails.
  const int fd = release();
  return fd < 0 || ::close(fd) == 0;
}

Status writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error(std::strerror(errno));
    }
    // A write that takes nothing would otherwise loop for ever.
    if (n == 0) return Error("nothing was written");
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace vrn
