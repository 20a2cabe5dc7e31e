#include "tests/support/raw_http.h"

#include <array>
#include <functional>
#include <utility>

#include <boost/asio.hpp>

namespace vrn::test {

namespace net = boost::asio;
using tcp = net::ip::tcp;

std::string exchangeRaw(std::uint16_t port, const std::string& bytes, std::chrono::milliseconds wait) {
  net::io_context context;
  tcp::socket socket(context);
  socket.connect({net::ip::make_address("127.0.0.1"), port});
  // The server may answer and close before it has read everything; what it
  // answered is still read below.
  boost::system::error_code ignored;
  net::write(socket, net::buffer(bytes), ignored);
  std::string received;
  std::array<char, 4096> buffer{};
  std::function<void()> readMore = [&] {
    socket.async_read_some(net::buffer(buffer), [&](boost::system::error_code ec, std::size_t n) {
      received.append(buffer.data(), n);
      if (!ec) readMore();
    });
  };
  readMore();
  context.run_for(wait);
  return received;
}

}  // namespace vrn::test
