/*
 * Listens on a Unix socket while a thread accepts connections and keeps them open unanswered. If
 * the setup fails, the address stays empty and no thread starts.
 */
#include "tests/support/base/silent_bus_linux.h"

#include <sys/socket.h>
#include <sys/un.h>

#include <cstring>
#include <utility>

#include "base/paths.h"

namespace vrn::test {

SilentBus::SilentBus(const std::filesystem::path& socketPath)
    : listener_(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The path needs room for its closing zero: with a 108-byte sun_path, 107 bytes fit and 108 do
  // not.
  if (!listener_.valid() || socketPath.native().size() >= sizeof(address.sun_path)) return;
  std::memcpy(address.sun_path, socketPath.c_str(), socketPath.native().size() + 1);
  if (::bind(listener_.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      ::listen(listener_.get(), 4) != 0) {
    return;
  }
  address_ = "unix:path=" + pathToUtf8(socketPath);
  taker_ = std::thread([this] {
    for (;;) {
      UniqueFd connection(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (!connection.valid()) return;  // the listener was shut down
      taken_.push_back(std::move(connection));
      ++connections_;
    }
  });
}

SilentBus::~SilentBus() {
  // Wakes the blocked accept4 with an error, which ends the thread's loop; otherwise the join
  // would hang.
  if (listener_.valid()) ::shutdown(listener_.get(), SHUT_RDWR);
  if (taker_.joinable()) taker_.join();
}

}  // namespace vrn::test
