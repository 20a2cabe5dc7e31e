#pragma once
// A bare TCP client for tests that must send exactly the bytes they choose:
// malformed, oversized or hostile requests that no HTTP client would make.

#include <chrono>
#include <cstdint>
#include <string>

namespace vrn::test {

// Sends the bytes to 127.0.0.1 at the port and collects whatever comes back
// until the server closes the connection or `wait` passes.
std::string exchangeRaw(std::uint16_t port, const std::string& bytes,
                        std::chrono::milliseconds wait = std::chrono::milliseconds(5000));

}  // namespace vrn::test
