/*
 * Listens on a Unix socket and holds every accepted connection open without reading or replying,
 * so clients block until their own timeout; a background thread accepts until the destructor stops
 * it.
 */
#include "tests/support/silent_bus_linux.h"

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
  // The path needs room for its terminating NUL: with Linux's 108-byte sun_path, 107 bytes fit and
  // 108 are refused, leaving address_ empty.
  if (listener_ < 0 || socketPath.native().size() >= sizeof(address.sun_path)) return;
  std::memcpy(address.sun_path, socketPath.c_str(), socketPath.native().size() + 1);
  if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || ::listen(listener_, 4) != 0) {
    return;
  }
  address_ = "unix:path=" + pathToUtf8(socketPath);
  taker_ = std::thread([this] {
    for (;;) {
      const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (connection < 0) return;  // the listener was shut down
      // Kept open, since closing it would give the client an end-of-file instead of silence.
      taken_.push_back(connection);
      ++connections_;
    }
  });
}

SilentBus::~SilentBus() {
  // Wakes the blocked accept4, without which join would hang; taken_ is read only after the join,
  // so it needs no lock.
  if (listener_ >= 0) ::shutdown(listener_, SHUT_RDWR);
  if (taker_.joinable()) taker_.join();
  for (const int connection : taken_) ::close(connection);
  if (listener_ >= 0) ::close(listener_);
}

}  // namespace vrn::test
