#include <sys/random.h>

#include <cerrno>

#include "base/random.h"

namespace vrn {

Result<std::string> randomBytes(std::size_t n) {
  std::string out(n, '\0');
  std::size_t filled = 0;
  // getrandom may return fewer bytes than asked for large requests or when a
  // signal arrives; it blocks only until the kernel pool is first seeded.
  while (filled < n) {
    const ssize_t got = ::getrandom(out.data() + filled, n - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return Error("no secure random numbers");
    }
    filled += static_cast<std::size_t>(got);
  }
  return out;
}

}  // namespace vrn
