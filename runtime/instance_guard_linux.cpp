#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <thread>
#include <utility>

#include "base/paths.h"
#include "base/unique_fd_linux.h"
#include "base/xdg_linux.h"
#include "runtime/instance_guard.h"

namespace vrn {
namespace {

// The running instance holds a lock on "<name>.lock" in the program's own
// runtime folder (xdg::instanceDir(), the same whatever the environment says
// of XDG_RUNTIME_DIR), which only the user can write to, and listens on the
// socket "<name>.sock" beside it; a connection from the same user is the quit
// request. The kernel releases the lock when the process dies, so a crashed
// instance blocks nothing, and no other user can take the names first. A
// folder so deep that the socket's name does not fit still holds the lock:
// only the quit request is lost there. Only with no runtime folder at all
// (no configuration folder either) does the program run as if alone.
// Where an instance holds its lock and listens.
struct Place {
  std::string lockPath;  // empty: no folder to hold the lock
  bool hasSocket = false;
  sockaddr_un address{};
};

Place placeIn(const std::optional<std::filesystem::path>& folder, const std::string& name) {
  Place place;
  if (!folder) return place;
  place.lockPath = pathToUtf8(*folder / (name + ".lock"));
  const std::string socketPath = pathToUtf8(*folder / (name + ".sock"));
  if (socketPath.size() >= sizeof(place.address.sun_path)) return place;
  place.address.sun_family = AF_UNIX;
  std::memcpy(place.address.sun_path, socketPath.data(), socketPath.size());
  place.hasSocket = true;
  return place;
}

// Whether a running instance holds the lock at that place; an existing lock
// file is only looked at, never made.
bool heldByAnother(const Place& place) {
  if (place.lockPath.empty()) return false;
  const UniqueFd lock(::open(place.lockPath.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW));
  return lock.valid() && ::flock(lock.get(), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
}

void askToQuit(const Place& place) {
  if (!place.hasSocket) return;
  const UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return;
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&place.address), sizeof place.address) == 0) {
    const char quit = 'q';
    (void)::send(fd.get(), &quit, 1, MSG_NOSIGNAL);
  }
}

class LinuxInstanceGuard final : public InstanceGuard {
 public:
  explicit LinuxInstanceGuard(const std::string& name) {
    const auto folder = xdg::instanceDir();
    own_ = placeIn(folder, name);
    // Versions before this one held their lock in the session's runtime
    // folder: one of them that still runs is met there too, and asked to go.
    if (const auto older = xdg::runtimeDir(); older && older != folder) older_ = placeIn(older, name);
  }

  ~LinuxInstanceGuard() override {
    if (listener_.valid()) ::unlink(own_.address.sun_path);
  }

  Outcome tryAcquire() override {
    if (heldByAnother(older_)) return Outcome::AlreadyRunning;
    if (own_.lockPath.empty()) return Outcome::Acquired;
    UniqueFd lock(::open(own_.lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!lock.valid()) return Outcome::Acquired;
    if (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
      return errno == EWOULDBLOCK ? Outcome::AlreadyRunning : Outcome::Acquired;
    }
    lock_ = std::move(lock);
    listen();
    return Outcome::Acquired;
  }

  void signalQuit() override {
    askToQuit(own_);
    askToQuit(older_);
  }

  void resetQuit() override {
    // Only the running instance listens, and it listens only from the moment
    // it took the lock: nothing older can be pending for it.
  }

  void waitQuit() override {
    if (!listener_.valid()) {
      for (;;) std::this_thread::sleep_for(std::chrono::hours(24));
    }
    for (;;) {
      const UniqueFd peer(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (!peer.valid()) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        continue;
      }
      if (peerIsSameUser(peer.get())) return;
    }
  }

 private:
  // Holding the lock, any socket file left there is an ended instance's.
  void listen() {
    if (!own_.hasSocket) return;
    ::unlink(own_.address.sun_path);
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd.valid()) return;
    if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&own_.address), sizeof own_.address) != 0 ||
        ::listen(fd.get(), 8) != 0) {
      return;
    }
    listener_ = std::move(fd);
  }

  static bool peerIsSameUser(int peer) {
    ucred credentials{};
    socklen_t size = sizeof credentials;
    if (::getsockopt(peer, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) return false;
    return credentials.uid == ::getuid();
  }

  Place own_;
  Place older_;  // where an older version holds its lock, when elsewhere
  UniqueFd lock_;
  UniqueFd listener_;
};

}  // namespace

std::unique_ptr<InstanceGuard> makeInstanceGuard(const std::string& name) {
  return std::make_unique<LinuxInstanceGuard>(name);
}

}  // namespace vrn
