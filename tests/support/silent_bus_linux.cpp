#include "tests/support/silent_bus_linux.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include "base/paths.h"

namespace vrn::test {

SilentBus::SilentBus(const std::filesystem::path& socketPath)
    : listener_(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (listener_ < 0 || socketPath.native().size() >= sizeof(address.sun_path)) return;
  std::memcpy(address.sun_path, socketPath.c_str(), socketPath.native().size() + 1);
  if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 && ::listen(listener_, 4) == 0) {
    address_ = "unix:path=" + pathToUtf8(socketPath);
  }
}

SilentBus::~SilentBus() {
  if (listener_ >= 0) ::close(listener_);
}

// A connection is never accepted: it waits in the listener's queue, which
// makes the listener readable.
bool SilentBus::hasCaller() const {
  pollfd waiting{.fd = listener_, .events = POLLIN, .revents = 0};
  return listener_ >= 0 && ::poll(&waiting, 1, 0) == 1;
}

}  // namespace vrn::test
