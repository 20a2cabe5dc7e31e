#pragma once
// A bare TCP client for tests that must send exactly the bytes they choose:
// malformed, oversized or hostile requests that no HTTP client would make;
// and a bare listener that reads a request body in chunks, whatever the
// request's head says about it.

#include <atomic>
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

// A server on 127.0.0.1 that plays one script on every connection, whatever
// the request: for the replies no real server would send. It reads the
// request's head, sends `reply`, then `repeat` again and again (when not
// empty) until the client goes or `cap` bytes are out, and then ends the
// connection as `after` says. Slow, every write is at most 7 bytes and 10 ms
// apart, and reads 10 ms apart too; fast, as the socket takes them. Everything it does ends within 30 s
// by itself.
class ScriptedServer {
 public:
  enum class After { hold, close, reset };
  struct Script {
    std::string reply;
    std::string repeat;
    After after = After::hold;
    // The request body is read on (and counted) once the reply is out; else
    // nothing past the request's head is read.
    bool readsBody = false;
    std::uint64_t cap = std::uint64_t{1} << 30;
  };

  ScriptedServer(Script script, bool slow);
  ~ScriptedServer();
  ScriptedServer(const ScriptedServer&) = delete;
  ScriptedServer& operator=(const ScriptedServer&) = delete;

  std::uint16_t port() const { return port_; }
  std::string url(const std::string& path = "") const;
  // What the script got out to the client, and read from it.
  std::uint64_t bytesSent() const;
  std::uint64_t bytesReceived() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
  std::uint16_t port_ = 0;
};

}  // namespace vrn::test
