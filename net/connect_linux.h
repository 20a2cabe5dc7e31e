#pragma once
// Reaching a server by TCP (Linux): the name looked up, its addresses raced,
// every wait held to the exchange's one deadline.

#include <sys/socket.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "base/unique_fd_linux.h"

namespace vrn {

using SteadyTime = std::chrono::steady_clock::time_point;

extern const Error kTimedOut;
extern const Error kNotFound;
extern const Error kNoConnection;

// Milliseconds until the deadline, for poll(): 0 once it has passed.
int millisecondsLeft(SteadyTime deadline);

// Waits until the socket is ready for `events`; false once the deadline has
// passed.
bool waitFor(int fd, short events, SteadyTime deadline);

struct SocketAddress {
  sockaddr_storage storage{};
  socklen_t size = 0;
  int family() const { return storage.ss_family; }
};

// The addresses of a host (a name, or an address written as numbers, IPv6
// ones with or without brackets) at the port, in the order they are to be
// tried: the resolver's order of preference, the two families taking turns.
Result<std::vector<SocketAddress>> lookUpHost(const std::string& host, const std::string& port, SteadyTime deadline);

// A connected, non-blocking socket to the host. Its addresses are raced: the
// next is tried a quarter of a second after the one before unless that one
// has answered, and the first to answer wins, so an address whose route
// leads nowhere costs a quarter of a second, not the time-out.
Result<UniqueFd> connectTo(const std::string& host, const std::string& port, SteadyTime deadline);

// Asks a SOCKS 5 proxy, over the socket connected to it, for a connection
// to the host and port; with `proxyResolves` the proxy looks the name up,
// otherwise it is given the host's first address. `user` sends the
// credentials, which the proxy then must take.
struct SocksRequest {
  std::string host;
  std::string port;
  bool proxyResolves = false;
  std::optional<std::string> user;
  std::string password;
};
Status socksConnect(int fd, const SocksRequest& request, SteadyTime deadline);

}  // namespace vrn
