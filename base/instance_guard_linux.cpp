#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "base/instance_guard.h"

namespace vrn {
namespace {

// The abstract socket namespace needs no file and is released by the kernel
// when the owning process dies. Abstract sockets carry no permissions, so a
// quit request is honoured only from a process of the same user.
class LinuxInstanceGuard final : public InstanceGuard {
 public:
  explicit LinuxInstanceGuard(const std::string& name) {
    const std::string text = name + "-running-" + std::to_string(::getuid());
    address_.sun_family = AF_UNIX;
    // Leading NUL: the abstract namespace.
    const std::size_t length = std::min(text.size(), sizeof(address_.sun_path) - 1);
    std::memcpy(address_.sun_path + 1, text.data(), length);
    addressLength_ = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + length);
  }

  ~LinuxInstanceGuard() override {
    if (listener_ >= 0) ::close(listener_);
  }

  Outcome tryAcquire() override {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return Outcome::Acquired;
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address_), addressLength_) != 0) {
      const int error = errno;
      ::close(fd);
      return error == EADDRINUSE ? Outcome::AlreadyRunning : Outcome::Acquired;
    }
    ::listen(fd, 8);
    listener_ = fd;
    return Outcome::Acquired;
  }

  void signalQuit() override {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address_), addressLength_) == 0) {
      const char quit = 'q';
      (void)::send(fd, &quit, 1, MSG_NOSIGNAL);
    }
    ::close(fd);
  }

  void resetQuit() override {
    // Only the running instance listens, and it listens only from the moment
    // it acquired the name: nothing older can be pending for it.
  }

  void waitQuit() override {
    if (listener_ < 0) {
      for (;;) std::this_thread::sleep_for(std::chrono::hours(24));
    }
    for (;;) {
      const int peer = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (peer < 0) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        continue;
      }
      const bool fromSameUser = peerIsSameUser(peer);
      ::close(peer);
      if (fromSameUser) return;
    }
  }

 private:
  static bool peerIsSameUser(int peer) {
    ucred credentials{};
    socklen_t size = sizeof credentials;
    if (::getsockopt(peer, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) return false;
    return credentials.uid == ::getuid();
  }

  sockaddr_un address_{};
  socklen_t addressLength_ = 0;
  int listener_ = -1;
};

}  // namespace

std::unique_ptr<InstanceGuard> makeInstanceGuard(const std::string& name) {
  return std::make_unique<LinuxInstanceGuard>(name);
}

}  // namespace vrn
