// The Linux client's reply path: any bytes a server might send, through a
// socket pair whose far end closes after them. The first byte chooses the
// limit of the body. Whatever arrives, the read ends (the close is there to
// be seen, so never by the time-out), a reply handed over carries a final
// status of three digits, and its body never holds more than the limit nor
// more than the server sent.

#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "net/http_reply_linux.h"

namespace {

constexpr std::array<std::size_t, 8> kLimits = {0, 1, 7, 64, 1000, 4096, 65536, std::size_t{1} << 20};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t limit = kLimits[data[0] % kLimits.size()];
  const std::string_view sent(reinterpret_cast<const char*>(data + 1), size - 1);
  std::array<int, 2> ends{};
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends.data()) != 0) std::abort();
  vrn::UniqueFd server(ends[1]);
  // The inputs are a few KiB, well inside the socket's buffer.
  std::string_view rest = sent;
  while (!rest.empty()) {
    const ssize_t n = ::write(server.get(), rest.data(), rest.size());
    if (n <= 0) std::abort();
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  ::shutdown(server.get(), SHUT_WR);

  std::size_t asked = 0;
  const auto reply =
      vrn::readReply(vrn::UniqueFd(ends[0]), std::chrono::steady_clock::now() + std::chrono::seconds(10), [&](int) {
        ++asked;
        return limit;
      });
  if (!reply.ok()) {
    if (reply.error().message() == "the request timed out") std::abort();
    return 0;
  }
  const vrn::Reply& got = reply.value();
  if (got.status < 200 || got.status > 999 || asked != 1) std::abort();
  if (got.body.size() > limit || got.body.size() > sent.size()) std::abort();
  if (got.readError && got.readError->message() == "the request timed out") std::abort();
  return 0;
}
