#pragma once
// A bare TCP client for tests that must send exactly the bytes they choose:
// malformed, oversized or hostile requests that no HTTP client would make;
// and a bare listener that reads a request body in chunks, whatever the
// request's head says about it.

#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <string>

namespace vrn::test {

// Sends the bytes to 127.0.0.1 at the port and collects whatever comes back
// until the server closes the connection or `wait` passes.
std::string exchangeRaw(std::uint16_t port, const std::string& bytes,
                        std::chrono::milliseconds wait = std::chrono::milliseconds(5000));

// One request on 127.0.0.1, its body read as chunks. The head is kept as it
// came and not interpreted: Wine's WinHTTP announces a chunked body wrongly
// in it. Once the last chunk has arrived the request is answered 200 with an
// empty body.
class ChunkedBodyListener {
 public:
  struct Upload {
    std::string head;   // up to and including the blank line
    std::string body;   // the chunks' bytes joined
    std::string error;  // the framing was not chunked, or the request did not end
  };

  ChunkedBodyListener();
  ~ChunkedBodyListener();
  ChunkedBodyListener(const ChunkedBodyListener&) = delete;
  ChunkedBodyListener& operator=(const ChunkedBodyListener&) = delete;

  std::uint16_t port() const { return port_; }
  // Waits up to `wait` for the request to end.
  Upload upload(std::chrono::milliseconds wait);

 private:
  struct State;
  std::shared_ptr<State> state_;
  std::uint16_t port_ = 0;
  std::future<Upload> result_;
};

}  // namespace vrn::test
