#include "net/connect_linux.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <future>
#include <memory>
#include <thread>

#include "net/url_text.h"

namespace vrn {

const Error kTimedOut("the request timed out");
const Error kNotFound("cannot find the server");
const Error kNoConnection("cannot connect to the server");

namespace {

using Clock = std::chrono::steady_clock;

// How long an attempt to connect has the address to itself before the next
// address is tried beside it.
constexpr auto kAttemptDelay = std::chrono::milliseconds(250);

struct AddressListDeleter {
  void operator()(addrinfo* list) const { freeaddrinfo(list); }
};
using AddressList = std::unique_ptr<addrinfo, AddressListDeleter>;

AddressList lookUp(const std::string& host, const std::string& port, int flags) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  // No AI_ADDRCONFIG: on a machine whose only address is loopback it would
  // hide "localhost" and 127.0.0.1 themselves.
  hints.ai_flags = flags | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  if (getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0) return nullptr;
  return AddressList(found);
}

// The system's resolver cannot be stopped at a deadline, so a name is looked
// up on a thread of its own that the exchange stops waiting for; an address
// written as numbers needs no thread.
Result<AddressList> resolve(const std::string& host, const std::string& port, SteadyTime deadline) {
  const std::string name(withoutBrackets(host));
  if (AddressList numeric = lookUp(name, port, AI_NUMERICHOST)) return numeric;
  std::packaged_task<AddressList()> task([name, port] { return lookUp(name, port, 0); });
  std::future<AddressList> answer = task.get_future();
  std::thread(std::move(task)).detach();
  if (answer.wait_until(deadline) != std::future_status::ready) return kTimedOut;
  AddressList found = answer.get();
  if (!found) return kNotFound;
  return found;
}

// The resolver's order, with the families taking turns from the first one's
// family on: a family whose every address is unreachable then delays the
// other by one attempt at most.
std::vector<SocketAddress> takingTurns(const addrinfo* list) {
  std::vector<SocketAddress> first;
  std::vector<SocketAddress> other;
  for (const addrinfo* a = list; a != nullptr; a = a->ai_next) {
    if (a->ai_addrlen > sizeof(sockaddr_storage)) continue;
    SocketAddress address;
    std::memcpy(&address.storage, a->ai_addr, a->ai_addrlen);
    address.size = a->ai_addrlen;
    (first.empty() || first.front().family() == a->ai_family ? first : other).push_back(address);
  }
  std::vector<SocketAddress> order;
  for (std::size_t i = 0; i < first.size() || i < other.size(); ++i) {
    if (i < first.size()) order.push_back(first[i]);
    if (i < other.size()) order.push_back(other[i]);
  }
  return order;
}

// Starts connecting to the address; the socket, connected or on its way.
Result<UniqueFd> startConnecting(const SocketAddress& address) {
  UniqueFd fd(::socket(address.family(), SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return kNoConnection;
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address.storage), address.size) != 0 &&
      errno != EINPROGRESS) {
    return kNoConnection;
  }
  return fd;
}

bool connected(int fd) {
  int error = 0;
  socklen_t size = sizeof error;
  return ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
}

UniqueFd withoutDelay(UniqueFd fd) {
  const int on = 1;
  ::setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  return fd;
}

// Attempts run side by side: a new one starts when the last has had its
// quarter of a second, or at once when every one so far has failed. The
// first to connect wins and the others are closed.
Result<UniqueFd> race(const std::vector<SocketAddress>& order, SteadyTime deadline) {
  std::vector<UniqueFd> pending;
  std::size_t next = 0;
  SteadyTime nextStart = Clock::now();
  for (;;) {
    const SteadyTime now = Clock::now();
    if (now >= deadline) return kTimedOut;
    if (next < order.size() && (pending.empty() || now >= nextStart)) {
      auto started = startConnecting(order[next++]);
      if (started.ok()) {
        pending.push_back(std::move(started).value());
        nextStart = now + kAttemptDelay;
      }
      continue;
    }
    if (pending.empty()) return kNoConnection;
    std::vector<pollfd> watched(pending.size());
    for (std::size_t i = 0; i < pending.size(); ++i)
      watched[i] = {.fd = pending[i].get(), .events = POLLOUT, .revents = 0};
    const int wait = millisecondsLeft(next < order.size() ? std::min(nextStart, deadline) : deadline);
    if (::poll(watched.data(), watched.size(), wait) < 0 && errno != EINTR) return kNoConnection;
    for (std::size_t i = watched.size(); i-- > 0;) {
      if (watched[i].revents == 0) continue;
      if (connected(watched[i].fd)) return withoutDelay(std::move(pending[i]));
      pending.erase(pending.begin() + static_cast<std::ptrdiff_t>(i));
    }
  }
}

// --- through a SOCKS 5 proxy -------------------------------------------------

const Error kSocksBroken("the proxy's answer is malformed");

Status sendAll(int fd, std::string_view bytes, SteadyTime deadline) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
    } else if (n < 0 && errno != EINTR) {
      if (errno != EAGAIN && errno != EWOULDBLOCK) return kNoConnection;
      if (!waitFor(fd, POLLOUT, deadline)) return kTimedOut;
    }
  }
  return {};
}

Result<std::string> receiveExactly(int fd, std::size_t size, SteadyTime deadline) {
  std::string bytes(size, '\0');
  for (std::size_t got = 0; got < size;) {
    const ssize_t n = ::recv(fd, bytes.data() + got, size - got, 0);
    if (n > 0) {
      got += static_cast<std::size_t>(n);
    } else if (n == 0) {
      return Error("the proxy closed the connection");
    } else if (errno != EINTR) {
      if (errno != EAGAIN && errno != EWOULDBLOCK) return kNoConnection;
      if (!waitFor(fd, POLLIN, deadline)) return kTimedOut;
    }
  }
  return bytes;
}

std::string byteOf(std::size_t value) { return std::string(1, static_cast<char>(value)); }

// The user and password, each at most 255 bytes long.
Status authenticate(int fd, const SocksRequest& request, SteadyTime deadline) {
  if (request.user->size() > 255 || request.password.size() > 255) return Error("the proxy's credentials are too long");
  const std::string ask =
      "\x01" + byteOf(request.user->size()) + *request.user + byteOf(request.password.size()) + request.password;
  if (Status sent = sendAll(fd, ask, deadline); !sent.ok()) return sent;
  auto answer = receiveExactly(fd, 2, deadline);
  if (!answer.ok()) return answer.error();
  if (answer.value()[1] != 0) return Error("the proxy refused the credentials");
  return {};
}

// Where the proxy is to connect: the name itself, or the first address.
Result<std::string> destination(const SocksRequest& request, SteadyTime deadline) {
  const std::string name(withoutBrackets(request.host));
  std::string port(2, '\0');
  const unsigned number = portNumber(request.port).value_or(0);
  port[0] = static_cast<char>(number >> 8);
  port[1] = static_cast<char>(number & 0xff);
  if (request.proxyResolves && lookUp(name, request.port, AI_NUMERICHOST) == nullptr) {
    if (name.size() > 255) return kNotFound;
    return "\x03" + byteOf(name.size()) + name + port;
  }
  auto addresses = lookUpHost(request.host, request.port, deadline);
  if (!addresses.ok()) return addresses.error();
  const sockaddr_storage& first = addresses.value().front().storage;
  if (first.ss_family == AF_INET) {
    const auto& address = reinterpret_cast<const sockaddr_in&>(first).sin_addr;
    return "\x01" + std::string(reinterpret_cast<const char*>(&address), sizeof address) + port;
  }
  const auto& address = reinterpret_cast<const sockaddr_in6&>(first).sin6_addr;
  return "\x04" + std::string(reinterpret_cast<const char*>(&address), sizeof address) + port;
}

// The proxy's answer to the connection it was asked for: its code, then
// the address it connected from, whose length depends on its kind.
Status readConnectAnswer(int fd, SteadyTime deadline) {
  auto head = receiveExactly(fd, 5, deadline);
  if (!head.ok()) return head.error();
  const std::string& bytes = head.value();
  if (bytes[0] != 5) return kSocksBroken;
  switch (bytes[1]) {
    case 0:
      break;
    case 3:
    case 4:
    case 5:
    case 6:
      return Error("the proxy cannot reach the server");
    default:
      return Error("the proxy refused the connection");
  }
  std::size_t rest = 0;
  switch (bytes[3]) {
    case 1:
      rest = 4 - 1 + 2;
      break;
    case 3:
      rest = static_cast<unsigned char>(bytes[4]) + 2u;
      break;
    case 4:
      rest = 16 - 1 + 2;
      break;
    default:
      return kSocksBroken;
  }
  auto tail = receiveExactly(fd, rest, deadline);
  return tail.ok() ? Status{} : Status(tail.error());
}
}  // namespace

int millisecondsLeft(SteadyTime deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  constexpr long long kHourInMilliseconds = 3'600'000;
  return static_cast<int>(std::clamp<long long>(left, 0, kHourInMilliseconds));
}

bool waitFor(int fd, short events, SteadyTime deadline) {
  for (;;) {
    const int wait = millisecondsLeft(deadline);
    if (wait == 0) return false;
    pollfd p{.fd = fd, .events = events, .revents = 0};
    const int n = ::poll(&p, 1, wait);
    if (n > 0) return true;
    if (n < 0 && errno != EINTR) return true;  // the next call on the socket reports it
  }
}

Result<std::vector<SocketAddress>> lookUpHost(const std::string& host, const std::string& port, SteadyTime deadline) {
  auto found = resolve(host, port, deadline);
  if (!found.ok()) return found.error();
  std::vector<SocketAddress> order = takingTurns(found.value().get());
  if (order.empty()) return kNotFound;
  return order;
}

Result<UniqueFd> connectTo(const std::string& host, const std::string& port, SteadyTime deadline) {
  auto addresses = lookUpHost(host, port, deadline);
  if (!addresses.ok()) return addresses.error();
  return race(addresses.value(), deadline);
}

Status socksConnect(int fd, const SocksRequest& request, SteadyTime deadline) {
  // Offered: no credentials, or a user and password when there are some.
  const std::string greeting = request.user ? std::string("\x05\x02\x00\x02", 4) : std::string("\x05\x01\x00", 3);
  if (Status sent = sendAll(fd, greeting, deadline); !sent.ok()) return sent;
  auto chosen = receiveExactly(fd, 2, deadline);
  if (!chosen.ok()) return chosen.error();
  if (chosen.value()[0] != 5) return kSocksBroken;
  if (chosen.value()[1] == 2 && request.user) {
    if (Status accepted = authenticate(fd, request, deadline); !accepted.ok()) return accepted;
  } else if (chosen.value()[1] != 0) {
    return Error(request.user ? "the proxy refused the credentials" : "the proxy asks for credentials");
  }
  auto where = destination(request, deadline);
  if (!where.ok()) return where.error();
  if (Status sent = sendAll(fd, std::string("\x05\x01\x00", 3) + where.value(), deadline); !sent.ok()) return sent;
  return readConnectAnswer(fd, deadline);
}

}  // namespace vrn
